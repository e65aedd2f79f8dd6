// DBDEVICE: golden records laid out byte by byte at their documented
// offsets (key bytes, dump under TZ=UTC, codec round trip), the drive
// mapping walk, the recording of a cleaning and the attach operations
// against a driver that records its calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/core/db_status.h"
#include "database/control/device_record.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "runtime/byte_order.h"
#include "foundation/status_routing.h"
#include "platform/clock.h"
#include "runtime/status_reporter.h"
#include "tests/database/control/scd_golden.h"

namespace orv {
namespace {

using test::L;
using test::RecordBytes;
using Bytes = std::vector<uint8_t>;

// Checks the tape and optical device records of the system control database by comparing them with
// 184-byte images built by hand. The same two images feed each group of tests: key, dump and codec
// checks work on a table's buffer, the walk and cleaning tests store them in a database, and the
// attach tests copy them into a working record. Attach calls go to a fake driver that logs each
// hook into a global, which the fixture sets before a test and clears afterwards. Status reports
// are caught in the same way by a substitute router.
constexpr size_t kColumn = 30;  // "Bytes Written Since Last Clean"

std::string Heading(const char* text) { return std::string("\n  ") + text; }
// One dump line as the golden text expects it, with the value aligned by the longest label, which
// sets kColumn.
std::string F(const std::string& label, const std::string& value) {
  return L(kColumn, label, value);
}

// A tape drive served by a changer; doubles written as their IEEE high words.
Bytes TapeWithLoader() {
  // The doubles are powers of two, so their low words stay zero and only the high words need
  // writing. The double of bytes written starts at 120 and its high word sits at 124: 0x413 is
  // exponent 1043, less the bias of 1023 gives 20, and 2^20 is 1048576. Loader and drive addresses
  // differ in HA and Id, so a mix-up of the two would show in the dump and in the attach log.
  return RecordBytes(184)
      .U8(0, 3).U8(1, 5).U8(3, 7)                      // priorities
      .U8(4, 1).U8(5, 0).U8(6, 4)                      // HA, LUN, Id
      .U8(8, 0xFF)                                     // no drive letter
      .Text(9, "RACK").Text(14, "TAPE0").Text(46, "ACME DLT 4000")
      .U8(86, 1).U8(87, 1)                             // loader, sequential
      .U8(88, 2).U8(89, 0).U8(90, 5)                   // loader HA, LUN, Id
      .U16(92, 2).U16(94, 9).U16(96, 0xFFFF).U16(98, 10)
      .U8(100, 1).U8(101, 0)
      .U32(112, 3725)                                  // 01:02:05
      .U32(124, 0x41300000)                            // 1048576.0
      .U32(132, 0x41200000)                            // 524288.0
      .U32(140, 0x40A00000)                            // 2048.0
      .U32(144, 1000000000)                            // 09/09/01 01:46:40 UTC
      .U32(148, 7322)                                  // 02:02:02
      .U32(156, 0x40B00000)                            // 4096.0
      .U32(164, 0x40C00000)                            // 8192.0
      .U16(168, 4).U16(170, 1).U16(172, 300)
      .bytes;
}

// Fills the logical name field from offset 14 up to 46, where the description starts, so readers
// must stop at 32 bytes instead of looking for a terminator.
const char kLongName[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 characters, no NUL stored

// An optical drive under letter E:, no changer, a name filling its field.
Bytes OpticalWithLetter() {
  // Fields not set here stay zero, which yields the "0", "FALSE", "00:00:00" and 01/01/70 values
  // in the expected dump. The name goes in through Raw with a length of 32, which leaves out the
  // literal's terminating NUL.
  RecordBytes bytes(184);
  bytes.U8(1, 2).U8(4, 0).U8(5, 1).U8(6, 3).U8(8, 'E').Text(9, "SHLF").Text(46, "MO DRIVE");
  bytes.Raw(14, reinterpret_cast<const uint8_t*>(kLongName), 32);
  return bytes.bytes;
}

// One case of the golden test: a record image, the key it must produce and the exact text of its
// dump.
struct GoldenDevice {
  const char* name;
  Bytes record;
  Bytes key;
  std::string dump;
};

// The expected dumps differ in more than values. The tape has no "Drive Mapping" line because byte
// 8 is 0xFF, and the optical drive has no loader address and slot lines because its loader flag is
// zero. The cleaning slot 0xFFFF is dumped unsigned as 65535, although the attach operation hands
// it to the driver as -1.
std::vector<GoldenDevice> Goldens() {
  // The key is the whole 32-byte name field, so a short name is padded with zeros while the long
  // one fills it exactly.
  Bytes tape_key(32, 0);
  std::memcpy(tape_key.data(), "TAPE0", 5);
  Bytes optical_key(kLongName, kLongName + 32);
  return {
      {"tape with loader", TapeWithLoader(), tape_key,
       F("Logical Name", "TAPE0") + F("Mfr Description", "ACME DLT 4000") +
           Heading("Device's SCSI Address:") + F("Host Adapter", "1") + F("LUN", "0") +
           F("Id", "4") + F("Location", "RACK") + Heading("Priorities:") + F("Archive", "3") +
           F("Backup", "5") + F("Restore", "7") + F("Is Sequential", "TRUE") +
           F("Has Loader", "TRUE") + Heading("Loader's SCSI Address:") + F("Host Adapter", "2") +
           F("LUN", "0") + F("Id", "5") + F("Starting Slot", "2") + F("Ending Slot", "9") +
           F("Cleaning Slot", "65535") + F("Total Slots", "10") + F("Should Reserve", "TRUE") +
           F("Is Set Restrict", "FALSE") + Heading("Statistics:") +
           F("Bytes Written", "1048576") + F("Compressed Bytes Written", "524288") +
           F("Bytes Written Since Last Clean", "4096") + F("Bytes Read", "2048") +
           F("Bytes Read Since Last Clean", "8192") + F("Total Cleanings", "4") +
           F("Total Hard Errors", "1") + F("Total Loads", "300") +
           F("Time Since Last Clean", "02:02:02") + F("Elapsed Time", "01:02:05") +
           F("Last Clean Time", "09/09/01 01:46:40")},
      {"optical with letter", OpticalWithLetter(), optical_key,
       F("Logical Name", kLongName) + F("Mfr Description", "MO DRIVE") +
           Heading("Device's SCSI Address:") + F("Host Adapter", "0") + F("LUN", "1") +
           F("Id", "3") + F("Drive Mapping", "E:") + F("Location", "SHLF") +
           Heading("Priorities:") + F("Archive", "0") + F("Backup", "2") + F("Restore", "0") +
           F("Is Sequential", "FALSE") + F("Has Loader", "FALSE") +
           F("Should Reserve", "FALSE") + F("Is Set Restrict", "FALSE") +
           Heading("Statistics:") + F("Bytes Written", "0") +
           F("Compressed Bytes Written", "0") + F("Bytes Written Since Last Clean", "0") +
           F("Bytes Read", "0") + F("Bytes Read Since Last Clean", "0") +
           F("Total Cleanings", "0") + F("Total Hard Errors", "0") + F("Total Loads", "0") +
           F("Time Since Last Clean", "00:00:00") + F("Elapsed Time", "00:00:00") +
           F("Last Clean Time", "01/01/70 00:00:00")},
  };
}

using DeviceGolden = test::ScdGoldenTest;

// Each golden gets a table of its own, so nothing from the previous record can carry over into the
// next comparison.
TEST_F(DeviceGolden, KeyDumpAndLayout) {
  for (const GoldenDevice& g : Goldens()) {
    SCOPED_TRACE(g.name);
    DbTable* table = DB_NewDeviceTable(db_, kDeviceKey);
    // Asserted before the copy, because the golden's 184 bytes are written straight into the
    // table's buffer.
    ASSERT_EQ(table->record->max_length, 184u);
    std::memcpy(table->record->buffer, g.record.data(), g.record.size());
    DBKEY* key = table->current_key;
    // The key is built from the record just copied in, so this must come after the memcpy.
    table->methods->build_key(table, key, table->record);
    EXPECT_EQ(Bytes(key->value, key->value + key->key_length), g.key);
    EXPECT_EQ(test::Captured([&](std::FILE* out) { table->methods->print_type_name(table, out); }),
              "DBDEVICE");
    EXPECT_EQ(test::Captured([&](std::FILE* out) { table->methods->dump_record(table, out); }),
              g.dump);
    // Decoding and encoding again must give back the same 184 bytes, so a field read at one offset
    // and written at another is caught. The extra parentheses keep the commas of the template
    // arguments from splitting the macro's arguments.
    EXPECT_EQ((test::RoundTrip<DbDeviceRecord, DB_DecodeDevice, DB_EncodeDevice>(g.record)),
              g.record);
    DB_DeleteTable(table);
  }
}

TEST(DeviceMappingText, LocationWithoutLetterElseLetterAndColon) {
  DbDeviceRecord r{};
  char text[kDeviceMappingTextSize];
  // Minus one means no drive letter, and the text then falls back to the location. The five-byte
  // field keeps four characters and a terminator, so "ABCDEFG" comes out as "ABCD".
  r.drive_mapping = -1;
  DB_SetFieldText(r.location, "ABCDEFG");  // bounded by its 5-byte field
  DB_DeviceMappingText(r, text);
  EXPECT_STREQ(text, "ABCD");
  // The location is still set here, which shows that a letter takes precedence over it.
  r.drive_mapping = 'F';
  DB_DeviceMappingText(r, text);
  EXPECT_STREQ(text, "F:");
}

// ---------------------------------------------------------------------------
// Operations on stored records.

class FixedClock : public platform::Clock {
 public:
  // A fixed time, so that the last clean time stored at offset 144 can be compared exactly.
  int64_t NowSeconds() override { return 1234567890; }
  uint64_t MonotonicMillis() override { return 0; }
  void SleepMillis(uint32_t) override {}
};

// Stores both golden records and ends that update before a test starts. The table stays open for
// the test, which uses its buffer as the working record.
class DeviceOps : public test::ScdTest {
 protected:
  void SetUp() override {
    ScdTest::SetUp();
    db_ = UpdatingScd();
    ASSERT_NE(db_, nullptr);
    table_ = DB_NewDeviceTable(db_, kDeviceKey);
    ASSERT_TRUE(Add(table_, TapeWithLoader()).ok());
    ASSERT_TRUE(Add(table_, OpticalWithLetter()).ok());
    ASSERT_TRUE(DB_EndUpdate(db_).ok());
  }
  void TearDown() override {
    DB_DeleteTable(table_);
    ScdTest::TearDown();
  }
  // The logical name of the record the walk stopped at, "" when none.
  std::string FindByMapping(const char* mapping) {
    // Stays zero when the walk reaches the end without a match. Having no match is not an error,
    // so the status must be ok either way.
    uint32_t stop = 0;
    Status status = DB_ForEachRecord(table_, 1, DB_DeviceMappingEquals, &stop,
                                     const_cast<char*>(mapping));
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    if (stop == 0) return "";
    // The walk leaves the matching record in the table, so it can be decoded from there. The name
    // is read with a bound of 32 because the optical drive's name has no terminator.
    DbDeviceRecord r = DB_GetDevice(table_);
    return std::string(DB_FieldText(reinterpret_cast<const uint8_t*>(r.logical_name), 32));
  }
  SystemControlDatabase* db_ = nullptr;
  DbTable* table_ = nullptr;
};

// The tape has no letter and is found by its location "RACK", while the optical drive is found by
// "E:". These are the same texts that DB_DeviceMappingText produces.
TEST_F(DeviceOps, MappingWalkStopsAtTheRecordNamingTheSamePlace) {
  EXPECT_EQ(FindByMapping("E:"), kLongName);
  EXPECT_EQ(FindByMapping("RACK"), "TAPE0");
  EXPECT_EQ(FindByMapping("e:"), "");  // case-sensitive
  EXPECT_EQ(FindByMapping("F:"), "");
}

TEST_F(DeviceOps, CleaningIsRecordedOnTheStoredRecord) {
  FixedClock clock;
  platform::SetClock(&clock);
  // The working record only names the device; the operation reads it again.
  DB_ResetTableRecord(table_);
  // Everything but the name is zeroed on purpose. If the operation wrote this buffer back instead
  // of reading the stored record, the elapsed time checked below would be 0 and not 3725.
  std::memset(table_->record->buffer, 0, 184);
  std::memcpy(table_->record->buffer + 14, "TAPE0", 5);
  ASSERT_TRUE(DB_RecordDeviceCleaning(table_).ok());
  EXPECT_EQ(db_->update_count, 0u);

  // A second table reads the record back from the database, so the checks do not depend on what
  // the operation left in table_.
  DbTable* again = DB_NewDeviceTable(db_, kDeviceKey);
  std::memcpy(again->record->buffer + 14, "TAPE0", 5);
  ASSERT_TRUE(DB_FindRecord(again, DB_FindKey, nullptr).ok());
  const uint8_t* b = again->record->buffer;
  // Cleaning sets the last clean time from the clock, zeroes the seconds since the last clean at
  // 148 and both doubles counted since then at 152 to 167, and raises the cleanings from 4 to 5.
  // The lifetime totals at 112 and 124 must survive.
  EXPECT_EQ(LoadLe32(b + 144), 1234567890u);
  EXPECT_EQ(LoadLe32(b + 148), 0u);
  EXPECT_EQ(Bytes(b + 152, b + 168), Bytes(16, 0));
  EXPECT_EQ(LoadLe16(b + 168), 5u);
  EXPECT_EQ(LoadLe32(b + 112), 3725u);  // untouched
  EXPECT_EQ(LoadLe32(b + 124), 0x41300000u);
  DB_DeleteTable(again);
}

// The update count must be back at zero on the failure path too, not just after a successful
// cleaning.
TEST_F(DeviceOps, CleaningOfAMissingDeviceFailsAndEndsTheUpdate) {
  DB_ResetTableRecord(table_);
  std::memset(table_->record->buffer, 0, 184);
  std::memcpy(table_->record->buffer + 14, "NONE", 4);
  Status status = DB_RecordDeviceCleaning(table_);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kDbNotFound));
  EXPECT_EQ(db_->update_count, 0u);
}

// ---------------------------------------------------------------------------
// Attaching devices.

constexpr StatusCode kDriverFault = MakeStatusCode(0x14, 3);

// What the fake driver has been asked to do, in order, and the code its attach and find hooks
// answer with; zero means success.
struct Calls {
  std::vector<std::string> log;
  StatusCode attach_answer = 0;
};
// The driver hooks are lambdas without captures, so they reach the running test's log through this
// pointer. It is valid only between the fixture's SetUp and TearDown.
Calls* g_calls = nullptr;
std::vector<std::vector<StatusCode>> g_reported;
// Both reporter flags or-ed together at the moment of each report; 0 means that display and prompt
// were both off.
std::vector<uint8_t> g_display_during_report;

Status Answer(StatusCode code) {
  return code == 0 ? nullptr : STATUS_New(code, nullptr, "");
}

// Each hook logs its name and arguments, so a test can compare the whole sequence of calls.
// Addresses are logged as id, lun, ha, the reverse of the order in the record: the loader stored
// as 2, 0, 5 is logged as "changer 5 0 2".
DeviceDriverContext RecordingDriver() {
  DeviceDriverContext d{};
  d.attach_changer = [](void*, uint8_t id, uint8_t lun, uint8_t ha, Ald** changer) -> Status {
    g_calls->log.push_back("changer " + std::to_string(id) + " " + std::to_string(lun) + " " +
                           std::to_string(ha));
    *changer = reinterpret_cast<Ald*>(g_calls);
    // The handle is filled in before the answer is given, even for a non-zero code, because a
    // changer that is already known must still receive its slot range.
    return Answer(g_calls->attach_answer);
  };
  d.set_slot_restriction = [](Ald* changer, uint16_t first, uint16_t last) -> Status {
    // The log's own address serves as the changer handle, which proves that the handle from
    // attach_changer is the one passed on.
    EXPECT_EQ(changer, reinterpret_cast<Ald*>(g_calls));
    g_calls->log.push_back("slots " + std::to_string(first) + "-" + std::to_string(last));
    return nullptr;
  };
  d.set_cleaning_slot = [](Ald*, int32_t slot) {
    g_calls->log.push_back("cleaning " + std::to_string(slot));
  };
  d.attach_device_at = [](void*, uint8_t id, uint8_t lun, uint8_t ha) -> Status {
    g_calls->log.push_back("device " + std::to_string(id) + " " + std::to_string(lun) + " " +
                           std::to_string(ha));
    return Answer(g_calls->attach_answer);
  };
  d.find_scsi_device_at = [](void*, uint8_t id, uint8_t lun, uint8_t ha, void** scsi) -> Status {
    g_calls->log.push_back("find " + std::to_string(id) + " " + std::to_string(lun) + " " +
                           std::to_string(ha));
    *scsi = g_calls;
    return Answer(g_calls->attach_answer);
  };
  d.new_media_device = [](void*, void* scsi) -> Status {
    // The device that was found must be the one handed over to create the media device.
    EXPECT_EQ(scsi, g_calls);
    g_calls->log.push_back("media device");
    return nullptr;
  };
  return d;
}

// Puts a reporter and a router of its own in place of the global ones, so reports end up in
// vectors the tests can inspect. The records are never stored; the attach operations work on the
// table's buffer as Use leaves it.
class DeviceAttach : public test::ScdGoldenTest {
 protected:
  void SetUp() override {
    ScdGoldenTest::SetUp();
    g_calls = &calls_;
    g_reported.clear();
    g_display_during_report.clear();
    // Both flags start switched on, so a test can tell that they were off during a report and came
    // back afterwards.
    reporter_.display_flag = 1;
    reporter_.prompt_flag = 1;
    before_reporter_ = STATUS_GetReporter();
    STATUS_SetReporter(&reporter_);
    // Copies the codes while the chain is at hand, first element first, so the order of the chain
    // can be compared later.
    before_router_ = EH_SetStatusRouter([](StatusReporter* reporter, StatusObject* chain) {
      std::vector<StatusCode> codes;
      for (StatusObject* s = chain; s != nullptr; s = s->next) codes.push_back(s->code);
      g_reported.push_back(codes);
      g_display_during_report.push_back(reporter->display_flag | reporter->prompt_flag);
      return chain->code;
    });
    table_ = DB_NewDeviceTable(db_, kDeviceKey);
  }
  void TearDown() override {
    DB_DeleteTable(table_);
    // The global reporter points at a member of this fixture, so the former router and reporter
    // must be back before the fixture is destroyed.
    EH_SetStatusRouter(before_router_);
    STATUS_SetReporter(before_reporter_);
    g_calls = nullptr;
    ScdGoldenTest::TearDown();
  }
  // Expects a full 184-byte image, which replaces the whole working record.
  void Use(const Bytes& record) { std::memcpy(table_->record->buffer, record.data(), 184); }

  Calls calls_;
  StatusReporter reporter_{};
  StatusReporter* before_reporter_ = nullptr;
  StatusRouter before_router_ = nullptr;
  DbTable* table_ = nullptr;
  DeviceDriverContext driver_ = RecordingDriver();
  // The attach operations take this flag by pointer. With 1 a failure is returned to the caller;
  // with 0 it goes to the router and the operation returns ok.
  const uint32_t keep_ = 1;
  const uint32_t report_ = 0;
};

std::vector<StatusCode> CodesOf(const Status& s) {
  std::vector<StatusCode> codes;
  for (const StatusObject* o = s.get(); o != nullptr; o = o->next) codes.push_back(o->code);
  return codes;
}

TEST_F(DeviceAttach, ChangerGetsItsSlotRangeAlsoWhenKnownAlready) {
  Use(TapeWithLoader());
  // An answer of kMdChangerKnown counts as success: the status is ok and the same three calls
  // follow as after a plain 0.
  for (StatusCode answer : {StatusCode{0}, kMdChangerKnown}) {
    calls_ = {};
    calls_.attach_answer = answer;
    Status status = DB_AttachDeviceChanger(table_, &driver_, &keep_);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    // The stored slot range 2 to 9 is passed unchanged, while the cleaning slot 0xFFFF reaches the
    // driver as -1.
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"changer 5 0 2", "slots 2-9", "cleaning -1"}));
  }
  // A cleaning slot is handed on as it stands.
  Bytes record = TapeWithLoader();
  // Offset 96 holds the cleaning slot, so a real slot number now replaces 0xFFFF.
  StoreLe16(record.data() + 96, 10);
  Use(record);
  calls_ = {};
  ASSERT_TRUE(DB_AttachDeviceChanger(table_, &driver_, &keep_).ok());
  EXPECT_EQ(calls_.log.back(), "cleaning 10");
  EXPECT_TRUE(g_reported.empty());
}

TEST_F(DeviceAttach, NoLoaderNoCall) {
  Use(OpticalWithLetter());
  // Without a loader the operation succeeds before it touches the driver, so there is nothing to
  // report either.
  EXPECT_TRUE(DB_AttachDeviceChanger(table_, &driver_, &report_).ok());
  EXPECT_TRUE(calls_.log.empty());
}

TEST_F(DeviceAttach, FailuresAreReturnedOrReportedQuietly) {
  Use(TapeWithLoader());
  calls_.attach_answer = kDriverFault;
  Status kept = DB_AttachDeviceChanger(table_, &driver_, &keep_);
  // The driver's own code stays first in the chain and kDbDeviceNotAttached follows it, so the
  // cause is kept.
  EXPECT_EQ(CodesOf(kept), (std::vector<StatusCode>{kDriverFault, kDbDeviceNotAttached}));
  EXPECT_TRUE(g_reported.empty());
  EXPECT_EQ(calls_.log.size(), 1u);  // no slot range after a failure

  // The same fault with the report flag: the caller sees ok, and the router receives the whole
  // chain exactly once.
  Status reported = DB_AttachDeviceDrive(table_, &driver_, &report_);
  EXPECT_TRUE(reported.ok());
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_EQ(g_reported[0], (std::vector<StatusCode>{kDriverFault, kDbDeviceNotAttached}));
  EXPECT_EQ(g_display_during_report, (std::vector<uint8_t>{0}));
  EXPECT_EQ(reporter_.display_flag, 1);  // switched on again
  EXPECT_EQ(reporter_.prompt_flag, 1);
}

TEST_F(DeviceAttach, DrivesAttachByKind) {
  Use(TapeWithLoader());
  ASSERT_TRUE(DB_AttachDeviceDrive(table_, &driver_, &keep_).ok());
  // The tape is sequential, so one call with the drive's own address is enough: HA 1, LUN 0, Id 4
  // is logged as "4 0 1", not the loader's address.
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"device 4 0 1"}));

  Bytes optical = OpticalWithLetter();
  // Removing the letter makes this non-sequential drive one for the driver, which first finds the
  // SCSI device and then creates a media device on it.
  optical[8] = 0xFF;
  Use(optical);
  calls_ = {};
  ASSERT_TRUE(DB_AttachDeviceDrive(table_, &driver_, &keep_).ok());
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"find 3 1 0", "media device"}));

  // A drive with a letter is not the driver's: DB-5 with a debug file.
  Use(OpticalWithLetter());
  calls_ = {};
  Status status = DB_AttachDeviceDrive(table_, &driver_, &keep_);
  // Only the database's own code is in the chain, because the operation refuses the drive before
  // it calls the driver.
  EXPECT_EQ(CodesOf(status), (std::vector<StatusCode>{kDbDeviceNotAttached}));
  EXPECT_NE(status.get()->debug_file, nullptr);
  EXPECT_TRUE(calls_.log.empty());
}

}  // namespace
}  // namespace orv
