// The Eligible File Database: its record's bytes and keys, and the history
// follow-up after a migration pass with records written by the test against
// the target service of this computer.
#include "mover/eligible_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <random>
#include <string>

#include "database/core/record_catalogue.h"
#include "mover/target_client.h"
#include "platform/tsa_own_files.h"
#include "runtime/location_ops.h"
#include "tests/mover/operation_fixture.h"
#include "tests/platform/tsa_fixture.h"

namespace orv::test {
namespace {

// The encoded form is a fixed part of 24 bytes followed by the name with its ending zero, so "/a"
// gives 24 + 3 = 27. Numbers are stored little-endian, the byte for is_phantom stands at 20, and
// bytes 21 to 23 are zero before the name starts at 24.
TEST(EligibleRecord, StoredBytesAndKeys) {
  DbEligibleRecord r = {};
  r.directory_index = 0x01020304;
  r.size = 0x0A0B0C0D;
  r.last_access_time = 0x11223344;
  r.access_ratio = 5;
  r.migrate_time = 0x55667788;
  r.is_phantom = 1;
  std::strcpy(r.name, "/a");
  // The 0xEE filling makes a byte that the encoder skips show up in the comparison; with a zeroed
  // buffer, unwritten padding at 21 to 23 would pass unnoticed.
  uint8_t bytes[kEligibleMaxLength];
  std::memset(bytes, 0xEE, sizeof bytes);
  ASSERT_EQ(HSM_EncodeEligible(r, bytes), 27);
  const uint8_t expected[27] = {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x44,
                                0x33, 0x22, 0x11, 0x05, 0x00, 0x00, 0x00, 0x88, 0x77,
                                0x66, 0x55, 0x01, 0x00, 0x00, 0x00, '/',  'a',  0x00};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
  DbEligibleRecord back;
  HSM_DecodeEligible(bytes, 27, &back);
  EXPECT_EQ(back.migrate_time, 0x55667788u);
  EXPECT_STREQ(back.name, "/a");

  // Keys 53 to 55: the field big-endian, then the record's position.
  DbDataFile file = {};
  // The key is built from a data file object set up by hand, whose buffer holds the bytes encoded
  // above. No database is opened, and the position 0x321 is what must appear as the last four key
  // bytes.
  file.buffer = bytes;
  file.position = 0x00000321;
  file.has_record = 1;
  // Big-endian fields make a plain byte comparison sort like the numbers: the size stored as 0D 0C
  // 0B 0A becomes 0A 0B 0C 0D in the key. The position behind it keeps the keys of two records
  // with equal sizes apart.
  const struct {
    int16_t key;
    uint8_t value[8];
  } keys[] = {{kEligibleSizeKey, {0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00, 0x03, 0x21}},
              {kEligibleAccessKey, {0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x03, 0x21}},
              {kEligibleRatioKey, {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x03, 0x21}}};
  for (const auto& k : keys) {
    DbKeyPtr key(DB_NewKey(nullptr, k.key, 4, true, true));
    HSM_BuildEligibleKey(nullptr, key.get(), &file);
    // The position goes behind the four field bytes, so this has to follow the building of the
    // key; the comparison covers both halves, eight bytes.
    DB_AppendKeyPosition(key.get());
    EXPECT_EQ(std::memcmp(key->value, k.value, 8), 0) << k.key;
  }
}

// Stored records are untrusted: any bytes decode to a bounded, ended name.
TEST(EligibleRecord, DecodingDamagedRecords) {
  // With a fixed seed the same bytes and lengths come up in each run, so a failing round can be
  // repeated.
  std::mt19937 random(1234);
  uint8_t bytes[kEligibleMaxLength + 16];
  for (int round = 0; round < 2000; ++round) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    // Lengths run from 0 up to and including kEligibleMaxLength, which covers records cut off
    // inside the fixed part as well as full ones.
    const uint16_t length = static_cast<uint16_t>(random() % (kEligibleMaxLength + 1));
    // Left uninitialised on purpose of the check: the ending zero must come from the decoder
    // itself, also when the length is 0.
    DbEligibleRecord r;
    HSM_DecodeEligible(bytes, length, &r);
    // strnlen stops at the end of the array, so a name without its zero gives n equal to the array
    // size and fails the next assertion instead of reading on.
    const size_t n = strnlen(r.name, sizeof r.name);
    ASSERT_LT(n, sizeof r.name);
    // A record shorter than the fixed part has no room for a name and must decode to an empty one.
    // Otherwise the name may not be longer than the bytes behind the fixed part, which is 0 when
    // the length just reaches it.
    if (length < kEligibleFixedLength) {
      ASSERT_EQ(n, 0u);
    } else {
      ASSERT_LE(n, static_cast<size_t>(length - kEligibleFixedLength));
    }
  }
}

// Gives each test three real files under the target service, one of them turned into a stub, an
// open session, and an empty eligible database in the history's directory. Tests add matching
// records to both databases and then compare the history with what the target holds.
class EligibleFollowUpTest : public OperationTest {
 protected:
  void SetUp() override {
    OperationTest::SetUp();
    // A fatal failure in the base SetUp ends only that function, so it has to be asked for here
    // before history_ and the target are used.
    if (HasFatalFailure()) return;
    // Under UTC the clock times given to utimensat in the tests read the same on the target,
    // whatever zone the computer is set to.
    zone_ = std::make_unique<ScopedTimeZone>("UTC");
    WriteText(tsa_.data + "/kept", "still here");
    WriteText(tsa_.data + "/stub", "to become a stub");
    WriteText(tsa_.data + "/big", "not a stub");
    list_ = OVSM_NewConnectionList(nullptr);
    NetLocation location;
    LOC_Clear(&location);
    LOC_Parse(&location, "HOST/DATA:");
    Status status = OVSM_OpenDataSet(list_, &location, "ADMIN", "secret", &session_);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    // The stub the migration left, stamped with the file's own time.
    PathName* stub = Path("/stub", 2);
    ScanEntry* entry = nullptr;
    ASSERT_TRUE(OVSM_ScanBeginAt(session_, stub, &entry).ok());
    // The time is copied out of the scan entry before the scan ends, because the entry is given up
    // there and the stub is written only afterwards.
    DateTime when = {};
    ASSERT_TRUE(OVSM_EntryDateTimeFid116(entry, &when));
    ASSERT_TRUE(OVSM_ScanEnd(session_, &entry).ok());
    Status written = OVSM_WritePhantom(session_, stub, &when);
    ASSERT_TRUE(written.ok()) << std::hex << written.code();
    PATH_Delete(stub);
    Status made;
    // The database gets a clone of the directory, so the history keeps its own path object.
    eligible_ = HSM_NewEligibleDatabase(PATH_Clone(history_->directory), kEligibleVersion, 0,
                                        kEligibleExtension, &made);
    ASSERT_NE(eligible_, nullptr) << std::hex << made.code();
    ASSERT_TRUE(DB_CreateDatabase(eligible_).ok());
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when either pointer can still be null. Updates are
    // ended until the count is zero before the database is deleted.
    if (eligible_ != nullptr) {
      while (eligible_->update_count > 0) (void)DB_EndUpdate(eligible_);
      DB_DeleteDatabase(eligible_);
    }
    if (list_ != nullptr) OVSM_DeleteConnectionList(list_);
    OperationTest::TearDown();
  }

  // A history record under the root of name space 2; its directory's index.
  uint32_t AddRootFile(const char* name) {
    // Finds the root or adds it, so repeated calls lead to the same directory record. The
    // follow-up test relies on this: it keeps the index of its first call and uses it for all five
    // eligible records.
    DbTablePtr paths(DB_NewPathTable(history_, kHistoryPathKey));
    PathName* root = Path("/", 2);
    EXPECT_TRUE(DB_FindOrAddPathRecords(paths.get(), root).ok());
    PATH_Delete(root);
    const uint32_t index = DB_GetPathNameIndex(paths.get());
    AddDataSet(index, name);
    return index;
  }

  // Here the name carries its leading slash ("/gone"), while AddRootFile takes the same file
  // without it ("gone"). The access time and ratio stay zero.
  void AddEligible(uint32_t directory, const char* name, uint32_t size, uint8_t phantom) {
    DbTablePtr table(HSM_NewEligibleTable(eligible_, kEligibleSizeKey));
    DbEligibleRecord r = {};
    r.directory_index = directory;
    r.size = size;
    r.migrate_time = kStart;
    r.is_phantom = phantom;
    std::strcpy(r.name, name);
    DB_ResetTableRecord(table.get());
    HSM_PutEligible(table.get(), r);
    ASSERT_TRUE(DB_WriteTableRecord(table.get()).ok());
  }

  // Counts by walking the stored records through a callback that adds to `count`, so the result
  // shows what is really left in the table.
  uint32_t EligibleCount() {
    DbTablePtr table(HSM_NewEligibleTable(eligible_, kEligibleSizeKey));
    uint32_t count = 0;
    EXPECT_TRUE(DB_ForEachRecord(table.get(), 0, DB_CountRecordCallback, nullptr, &count).ok());
    return count;
  }

  std::unique_ptr<ScopedTimeZone> zone_;
  TsaFixture tsa_;
  TargetServiceConnectionList* list_ = nullptr;
  TargetServiceSession* session_ = nullptr;
  EligibleFileDatabase* eligible_ = nullptr;
};

// Each record stands for one outcome: "gone" is no longer on the target, "kept" still is, "stub"
// is there as a stub, "big" is recorded as a phantom but still has its data, and "nohistory" has
// no history record to update.
TEST_F(EligibleFollowUpTest, MarksWhatTheTargetNowHoldsAndEmptiesTheDatabase) {
  const uint32_t root = AddRootFile("gone");
  AddRootFile("kept");
  AddRootFile("stub");
  AddRootFile("big");
  AddEligible(root, "/gone", 40, 0);
  AddEligible(root, "/kept", 30, 0);
  AddEligible(root, "/stub", 20, 1);
  AddEligible(root, "/big", 10, 1);
  AddEligible(root, "/nohistory", 5, 0);

  // With the history's files closed nothing happens.
  ASSERT_TRUE(DB_EndUpdate(history_).ok());
  // With the files closed the call succeeds but leaves its five records in place, so the second
  // call below still has them to work on.
  ASSERT_TRUE(DB_CloseDatabaseFiles(history_).ok());
  EXPECT_TRUE(HSM_UpdateHistoryFromEligible(eligible_, history_, session_).ok());
  EXPECT_EQ(EligibleCount(), 5u);
  ASSERT_TRUE(DB_OpenDatabaseFiles(history_).ok());
  ASSERT_TRUE(DB_BeginUpdate(history_).ok());

  // Drops codes reported earlier, so that the comparison below sees those of this call alone.
  ReportedCodes().clear();
  Status status = HSM_UpdateHistoryFromEligible(eligible_, history_, session_);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(EligibleCount(), 0u);
  // The missing history record is reported once but does not stop the pass: the status is still
  // good and that eligible record is removed with the others.
  EXPECT_EQ(ReportedCodes(), std::vector<StatusCode>{kHsmNoHistoryRecord});
  // The history keeps only the day, which is the upper 16 bits of the migrate_time that
  // AddEligible set to kStart.
  const uint16_t day = static_cast<uint16_t>(kStart >> 16);
  DbDataSetRecord r = History("/gone", 2);
  EXPECT_EQ(r.flags, kDataSetMigrated);
  EXPECT_EQ(r.migrate_day, day);
  EXPECT_EQ(History("/kept", 2).flags, 0);
  r = History("/stub", 2);
  EXPECT_EQ(r.flags, kDataSetMigrated | kDataSetPhantom);
  EXPECT_EQ(r.migrate_day, day);
  // The target's state outweighs the record: is_phantom was 1, but the file still has its
  // contents, so neither flag is set.
  EXPECT_EQ(History("/big", 2).flags, 0);
}

// A stub is what the target service wrote as one (its word on the scan
// entry) with no data and the stub's time (or the DOS seconds field 31); a
// user's empty file with that time is none, nor is a copy of a stub that a
// tool made with its times and attributes.
TEST_F(EligibleFollowUpTest, PhantomTestByTheTargetsWordAndStubTime) {
  struct Case {
    const char* name;
    const char* contents;  // null: the stub SetUp wrote
    int hour, minute, second;
    bool phantom;
  } cases[] = {{"stub", nullptr, 0, 0, 0, true},
               {"copy", "", 0, 0, 0, false},
               {"p1", "", 1, 23, 44, false},
               // Target times have the DOS form's two-second steps: 01:23:45
               // reads as 01:23:44, so the next time after the mark is 46.
               {"p2", "", 1, 23, 46, false},
               {"p3", "x", 1, 23, 44, false}};
  for (const Case& k : cases) {
    const std::string file = tsa_.data + "/" + k.name;
    // The copy gets the stub's mark and both its times but must still not count as a stub. The
    // times are set last, since writing the file would change them again.
    if (std::string(k.name) == "copy") {
      const std::string stub = tsa_.data + "/stub";
      WriteText(file, "");
      char mark[400] = {};
      // getxattr returns the length of the mark, and just that many bytes are written to the copy;
      // a mark longer than the buffer gives -1 and ends the test.
      const ssize_t n = getxattr(stub.c_str(), platform::kTsaOwnMark, mark, sizeof mark);
      ASSERT_GT(n, 0);
      ASSERT_EQ(setxattr(file.c_str(), platform::kTsaOwnMark, mark, static_cast<size_t>(n), 0), 0);
      struct stat st = {};
      ASSERT_EQ(stat(stub.c_str(), &st), 0);
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    } else if (k.contents != nullptr) {
      WriteText(file, k.contents);
      struct timespec times[2] = {};
      // Day 4000 after 1970 plus the clock time: 01:23:44 adds 3600 + 1380 + 44 = 5024 seconds. p1
      // and p3 thus share a time and differ in their contents, while p2 lies one two-second step
      // later.
      times[0].tv_sec = times[1].tv_sec = 86400 * 4000 + k.hour * 3600 + k.minute * 60 + k.second;
      ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    PathName* path = Path(std::string("/") + k.name, 2);
    ScanEntry* entry = nullptr;
    ASSERT_TRUE(OVSM_ScanBeginAt(session_, path, &entry).ok()) << k.name;
    EXPECT_EQ(OVSM_EntryIsOwnStub(entry), k.contents == nullptr) << k.name;
    EXPECT_EQ(HSM_IsPhantom(entry), k.phantom) << k.name;
    // A DOS seconds field of 31 is a stub's mark as well.
    const uint32_t dos = LoadLe32(entry->info + kScanDosTimeAt + 8);
    // The low five bits of a DOS time hold the seconds halved, so 44 is stored as 22 and a real
    // time ends at 29. The change is made in the scan entry in memory; the file keeps its time.
    StoreLe32(entry->info + kScanDosTimeAt + 8, (dos & ~0x1Fu) | 31u);
    // With the field at 31 the time now fits in each case, yet only the stub written by the target
    // service may pass: the time alone does not make a phantom.
    EXPECT_EQ(HSM_IsPhantom(entry), k.contents == nullptr) << k.name;
    ASSERT_TRUE(OVSM_ScanEnd(session_, &entry).ok());
    PATH_Delete(path);
  }
}

}  // namespace
}  // namespace orv::test
