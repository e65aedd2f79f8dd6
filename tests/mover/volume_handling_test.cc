// The request's volume on the virtual tape library: mounting against the
// expected identity, initialising a blank medium, the busy drive, and the
// session records brought in line with the medium's data sessions.
#include "mover/volume_handling.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "changer/device/media_device_helpers.h"
#include "database/control/device_record.h"
#include "database/control/media_assign.h"
#include "database/control/media_record.h"
#include "database/control/media_set_record.h"
#include "database/control/session_record.h"
#include "database/control/volume_record.h"
#include "database/core/db_key.h"
#include "database/core/record_codec.h"
#include "foundation/shutdown_signal.h"
#include "media/vtl_setup.h"
#include "mover/worker_app.h"
#include "runtime/byte_order.h"
#include "tests/database/control/scd_media_fixture.h"
#include "tests/helpers/fake_clock.h"
#include "tests/media/media_test_support.h"
#include "tests/mover/one_drive_library.h"

namespace orv {
namespace {

// Runs the mount, statistics, reconcile and prepare calls against a scratch tape library and a
// scratch database, then checks status chains, table records and the medium itself. The fixture
// writes one drive record and one media set, and points the display's stop signal at its own flag.
// Each test puts a medium in the drive, describes the request in app_.work and mounts. The mount
// leaves device and volume in app_ and the medium's record current in by_label_, where later calls
// and checks pick them up. The derived fixture starts from a finished mount and adds data sessions
// with matching and stale records.
constexpr const char* kDrive = "DRIVE0";

// A null argument text becomes an empty string, since building a std::string from a null pointer
// is undefined.
std::vector<std::string> Arguments(const StatusObject* status) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < status->argument_count; ++i) {
    out.emplace_back(status->arguments[i].text != nullptr ? status->arguments[i].text : "");
  }
  return out;
}

// Lists the codes from the head of the chain along next, so a comparison checks both which
// statuses were raised and their order.
std::vector<StatusCode> Codes(const StatusObject* chain) {
  std::vector<StatusCode> codes;
  for (; chain != nullptr; chain = chain->next) codes.push_back(chain->code);
  return codes;
}

class VolumeHandlingTest : public test::MediaDbTest {
 protected:
  void SetUp() override {
    // The base goes first because db_ and sets_, used below, are its members.
    MediaDbTest::SetUp();
    ::setenv("ORV_LOCKDIR", locks_.path().c_str(), 1);
    test::CreateOneDriveLibrary(library_.directory());
    devices_ = DB_NewDeviceTable(db_, kDeviceKey);
    DbDeviceRecord drive{};
    DB_SetFieldText(drive.logical_name, kDrive);
    // The busy-drive test attaches with the same 4, so its second holder gets the drive this
    // record names.
    drive.id = 4;
    drive.is_sequential = 1;
    drive.drive_mapping = kDeviceNoDriveLetter;
    drive.cleaning_slot = kDeviceNoCleaningSlot;
    drive.total_loads = 9;  // the 72-byte block's loads, handed to the drive
    DB_ResetTableRecord(devices_);
    DB_PutDevice(devices_, drive);
    ASSERT_TRUE(DB_WriteTableRecord(devices_).ok());
    by_label_ = DB_NewMediaTable(db_, kMediaLabelKey);
    DbMediaSetRecord set{};
    // Expect() puts the same 5 into each request; a blank medium takes its label from this set.
    set.identifier = 5;
    DB_SetFieldText(set.label, "WEEKLY");
    // New labels count on from here: with 2 media so far, the first blank becomes WEEKLY:3 and the
    // next WEEKLY:4.
    set.media_ever_in_set = 2;
    DB_ResetTableRecord(sets_);
    DB_PutMediaSet(sets_, set);
    ASSERT_TRUE(DB_WriteTableRecord(sets_).ok());

    app_.md_session = MD_NewSession();
    app_.display = SPUI_NewWorkerDisplay();
    // The mount's wait for a busy drive sees the stop through this pointer, so a test ends the
    // wait by setting stop_.stop.
    app_.display->display->stop_signal = &stop_;
    stop_.stop = 0;
    stop_.acknowledged = 1;  // nothing to query
  }
  void TearDown() override {
    // The device is released before its session is closed. A test that releases it itself must
    // null app_.device, or it would be released a second time here.
    if (app_.device != nullptr) MD_ReleaseDevice(app_.device);
    MD_CloseSession(app_.md_session);
    SPUI_DeleteWorkerDisplay(app_.display);
    DB_DeleteTable(devices_);
    DB_DeleteTable(by_label_);
    ::unsetenv("ORV_LOCKDIR");
    MediaDbTest::TearDown();
  }

  void Insert(uint16_t condition, const std::string& header = "") {
    test::InsertInDrive(library_.directory(), condition, header);
  }
  // Builds a whole new request. The memset also clears what an earlier mount wrote into the
  // identity and any job options, so options have to be set after this call. The strings are
  // copied unchecked and must fit their fields.
  void Expect(const char* tag, const char* name, const char* device = kDrive, uint8_t blank = 0) {
    std::memset(&app_.work, 0, sizeof app_.work);
    std::strcpy(app_.work.identity.tag, tag);
    std::strcpy(app_.work.identity.name, name);
    std::strcpy(app_.work.device_name, device);
    app_.work.blank = blank;
    app_.work.media_set = 5;
    app_.work.job_start = 123456;
    std::strcpy(app_.work.bar_code, "BC0042");
  }
  // opens becomes the record's total_opens, which a mount is expected to hand to the volume's
  // statistics.
  void AddMedium(uint16_t id, const char* label, uint32_t opens = 0) {
    DbMediaRecord m = Medium(id, label);
    m.total_opens = opens;
    DB_ResetTableRecord(media_);
    DB_PutMedia(media_, m);
    ASSERT_TRUE(DB_WriteTableRecord(media_).ok());
  }
  Status Mount() { return APBU_MountRequestVolume(&app_, by_label_, devices_); }

  test::ScratchDir locks_;
  test::ScratchLibrary library_;
  DbTable* devices_ = nullptr;
  // Keyed by label, apart from the base's media_ through which the tests insert; a mount leaves
  // the medium's record current in this one.
  DbTable* by_label_ = nullptr;
  // Value-initialised, so device and volume start out null, which TearDown and the first mount
  // rely on.
  WorkerApp app_{};
  ShutdownSignal stop_{};
};

TEST_F(VolumeHandlingTest, TheHeaderDecides) {
  struct Case {
    const char* what;
    uint16_t condition;
    const char* header;
    const char* device;
    std::vector<StatusCode> codes;
    std::vector<std::string> arguments;  // of the first status
  };
  // For a mismatch the arguments are the drive, the identity expected and the one found, with the
  // word BLANK when the medium has no header. An unknown drive is reported by its name alone.
  const std::vector<Case> cases = {
      {"wrong medium", platform::kVtlFormatted, "{SIDNA}TUESDAY", kDrive, {kApbuMediumMismatch},
       {kDrive, "{SIDNA}MONDAY", "{SIDNA}TUESDAY"}},
      {"blank without the flag", platform::kVtlBlank, "", kDrive, {kApbuMediumMismatch},
       {kDrive, "{SIDNA}MONDAY", "BLANK"}},
      {"no such device record", platform::kVtlFormatted, "{SIDNA}MONDAY", "DRIVE9",
       {kApbuNoDevice}, {"DRIVE9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Insert(c.condition, c.header);
    Expect("{SIDNA}", "MONDAY", c.device);
    Status status = Mount();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(Codes(status.get()), c.codes);
    EXPECT_EQ(Arguments(status.get()), c.arguments);
    EXPECT_EQ(app_.volume, nullptr);
    // A refused medium can leave the device attached. Releasing and nulling it lets the next case
    // attach afresh and keeps TearDown from releasing it again.
    if (app_.device != nullptr) MD_ReleaseDevice(app_.device);
    app_.device = nullptr;
    test::TakeOutOfDrive(library_.directory());
  }
}

TEST_F(VolumeHandlingTest, NoMediumInTheDriveIsNoVolumeNeverANullOne) {
  // Nothing was inserted, so the drive is empty; the mount must fail with a status rather than
  // succeed with a null volume.
  Expect("{SIDNA}", "MONDAY");
  Status status = Mount();
  EXPECT_EQ(Codes(status.get()), (std::vector<StatusCode>{kApbuNoVolume, kApbuNoDevice}));
  EXPECT_EQ(Arguments(status.get()), (std::vector<std::string>{kDrive, "{SIDNA}MONDAY"}));
}

TEST_F(VolumeHandlingTest, NothingToMountWithoutDevice) {
  // With an empty device name the request succeeds untouched, whether it carries an identity and
  // the blank flag or neither.
  Expect("{SIDNA}", "MONDAY", "", 1);
  EXPECT_TRUE(Mount().ok());
  Expect("", "", "", 0);
  EXPECT_TRUE(Mount().ok());
  EXPECT_EQ(app_.device, nullptr);
}

TEST_F(VolumeHandlingTest, MatchingLabelMakesTheVolumeCurrentWithItsRecord) {
  AddMedium(3, "MONDAY", 7);
  Insert(platform::kVtlFormatted, "{SIDNA}MONDAY");
  Expect("{SIDNA}", "MONDAY");
  ASSERT_TRUE(Mount().ok());
  ASSERT_NE(app_.volume, nullptr);
  // The record's statistics went to the volume, the drive's to the drive
  // (its 9 loads and the one just seen).
  EXPECT_EQ(LoadLe32(MD_VolumeStatisticsBlock(app_.volume)), 7u);
  EXPECT_EQ(LoadLe16(MD_DeviceStatistics(app_.device) + 60), 10u);
  // The lookup by label leaves record 3 current, so callers can read it without another search.
  EXPECT_EQ(DB_GetMedia(by_label_).identifier, 3);
  // A later request reads the header of the same volume again.
  MdVolume* volume = app_.volume;
  ASSERT_TRUE(Mount().ok());
  EXPECT_EQ(app_.volume, volume);
}

// Runs twice against the same set and tables, so the second pass also shows that the set's count
// and the highest identifier were stored by the first.
TEST_F(VolumeHandlingTest, BlankMediumIsLabelledInItsSet) {
  for (uint8_t na : {0, 1}) {
    SCOPED_TRACE(na);
    Insert(platform::kVtlBlank);
    Expect("", "", kDrive, 1);
    // This option byte picks the tag: 0 gives {SIDXP}, 1 gives {SIDNA}. It is set after Expect(),
    // which clears the options.
    app_.work.job_options[40] = na;
    ASSERT_TRUE(Mount().ok());
    const std::string tag = na != 0 ? "{SIDNA}" : "{SIDXP}";
    const std::string label = na != 0 ? "WEEKLY:4" : "WEEKLY:3";
    EXPECT_EQ(app_.new_medium, 1u);
    // The request came without an identity; the mount fills in the one it gave the medium.
    EXPECT_EQ(app_.work.identity.tag, tag);
    EXPECT_EQ(app_.work.identity.name, label);
    char header[kVolumeHeaderSize] = {};
    // Read back from the medium, so the label is proved to be on the tape and not just in the
    // request.
    ASSERT_TRUE(MD_ReadVolumeHeader(app_.volume, header).ok());
    EXPECT_EQ(std::string(header), tag + label);
    // The new record: numbered, labelled, bar code and times of the request.
    DbMediaRecord key{};
    DB_SetFieldText(key.label, label.c_str());
    DB_PutMedia(by_label_, key);
    ASSERT_TRUE(DB_FindRecord(by_label_, DB_FindKey, nullptr).ok());
    const DbMediaRecord m = DB_GetMedia(by_label_);
    // The media table starts empty, so the passes get identifiers 1 and 2.
    EXPECT_EQ(m.identifier, na + 1);
    // Both tags are exactly seven characters, so the length is given instead of looking for a
    // terminator.
    EXPECT_EQ(std::string(m.prefix, 7), tag);
    EXPECT_STREQ(m.bar_code, "BC0042");
    EXPECT_EQ(m.last_access_time, 123456u);
    EXPECT_EQ(m.needs_labelling, 0);
    EXPECT_EQ(m.overwrite_type, MD_DeviceOverwriteType(app_.device));
    EXPECT_GT(m.total_space, 0.0);
    MD_ReleaseDevice(app_.device);
    app_.device = nullptr;
    // The volume is dropped along with its device, so the next pass cannot take it for the current
    // one.
    app_.volume = nullptr;
    test::TakeOutOfDrive(library_.directory());
  }
}

TEST_F(VolumeHandlingTest, NoIdentifierLeftAfter32767) {
  // With the highest identifier taken, the next would be 32768, beyond the range, so the blank
  // gets no record and new_medium stays 0.
  AddMedium(kHighestMediaId, "LAST");
  Insert(platform::kVtlBlank);
  Expect("", "", kDrive, 1);
  Status status = Mount();
  EXPECT_EQ(Codes(status.get()), (std::vector<StatusCode>{kDbNoMediaIdLeft, kApbuMediaRecordNotAdded}));
  EXPECT_EQ(app_.new_medium, 0u);
}

TEST_F(VolumeHandlingTest, BusyDriveIsTriedEverySecondUntilTheStop) {
  Insert(platform::kVtlFormatted, "{SIDNA}MONDAY");
  // Another holder of the drive (its own open of the lock).
  MdSession* other = MD_NewSession();
  MediaDevice* held = nullptr;
  ASSERT_TRUE(MD_AttachDeviceAt(other, MD_ScanDefaults(), 4, 0, 0, &held).ok());
  ASSERT_TRUE(MD_ReserveDevice(held).ok());
  test::FakeClock clock;
  // Declared after clock and so destroyed before it; the fake clock outlives its use.
  test::ScopedClock scoped(&clock);

  clock.on_sleep = [&](size_t n) {
    // The stop comes during the third sleep and is noticed before a fourth, hence exactly three
    // waits of 1000 ms.
    if (n == 3) stop_.stop = 1;
  };
  Expect("{SIDNA}", "MONDAY");
  Status status = Mount();
  EXPECT_EQ(Codes(status.get()), (std::vector<StatusCode>{kApJobCancelled, kApbuNoDevice}));
  EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{1000, 1000, 1000}));

  // Released by the other holder after two tries: the mount goes on.
  stop_.stop = 0;
  clock.sleeps.clear();
  clock.on_sleep = [&](size_t n) {
    // Freed during the second sleep, so the third try gets the drive and two sleeps are recorded.
    if (n == 2) MD_ReleaseDevice(held);
  };
  EXPECT_TRUE(Mount().ok());
  EXPECT_EQ(clock.sleeps.size(), 2u);
  MD_CloseSession(other);
}

// Starts each test with a mounted MONDAY, medium 3, that holds only the session KEPT, while the
// database claims three sessions on it and one on medium 7.
class SessionRecordsTest : public VolumeHandlingTest {
 protected:
  void SetUp() override {
    VolumeHandlingTest::SetUp();
    Insert(platform::kVtlFormatted, "{SIDNA}MONDAY");
    AddMedium(3, "MONDAY");
    Expect("{SIDNA}", "MONDAY");
    ASSERT_TRUE(Mount().ok());
    for (const char* name : {"KEPT", "DROPPED"}) {
      MdDataSession* data = nullptr;
      ASSERT_TRUE(MD_OpenDataSessionForWrite(app_.volume, name, "", "", "", "", "", "", &data).ok());
      ASSERT_TRUE(MD_SessionClose(data).ok());
      MD_CloseDataSession(data);
    }
    // DROPPED no longer counts; GONE never was on the medium.
    MdDataSession* found = nullptr;
    // The visitor returns 1 at the match, which ends the walk and hands that session back in
    // found; 0 goes on to the next.
    ASSERT_TRUE(MD_ForEachDataSession(
                    app_.volume,
                    [](MdDataSession* s, void*) {
                      return std::strcmp(MD_DataSessionName(s), "DROPPED") == 0 ? 1 : 0;
                    },
                    nullptr, &found)
                    .ok());
    ASSERT_TRUE(MD_DiscardDataSession(app_.volume, found).ok());
    MD_CloseDataSession(found);
    AddVolume(1);
    AddVolume(2);
    AddVolume(4);
    AddSession(1, 3, 1, "kept");  // case does not matter
    AddSession(2, 3, 2, "DROPPED");
    AddSession(3, 3, 4, "GONE");
    AddSession(4, 7, 1, "OTHER");  // another medium's
  }
  // The state stays 0 from the initialiser, so any other value seen later was set by the call
  // under test.
  void AddVolume(int16_t id) {
    DbVolumeRecord v{};
    v.identifier = id;
    v.sequence = id;
    DB_ResetTableRecord(volumes_);
    DB_PutVolume(volumes_, v);
    ASSERT_TRUE(DB_WriteTableRecord(volumes_).ok());
  }
  void AddSession(uint16_t id, uint16_t media, int16_t volume, const char* name) {
    DbSessionRecord s{};
    s.identifier = id;
    s.media_id = media;
    s.volume_id = volume;
    DB_SetFieldText(s.label, name);
    DB_ResetTableRecord(sessions_);
    DB_PutSession(sessions_, s);
    ASSERT_TRUE(DB_WriteTableRecord(sessions_).ok());
  }
  // Identifiers of the records still in the table. The walk is checked with EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::vector<uint16_t> SessionIds() {
    std::vector<uint16_t> ids;
    Status walk = DB_ForEachRecord(sessions_, 0, nullptr, [&](DbTable* t, uint32_t*) {
      ids.push_back(DB_GetSession(t).identifier);
      return Status();
    });
    EXPECT_TRUE(walk.ok());
    return ids;
  }
  std::vector<uint8_t> VolumeStates() {
    std::vector<uint8_t> states;
    Status walk = DB_ForEachRecord(volumes_, 0, nullptr, [&](DbTable* t, uint32_t*) {
      states.push_back(DB_GetVolume(t).state);
      return Status();
    });
    EXPECT_TRUE(walk.ok());
    return states;
  }
};

// Record 1 matches KEPT despite its case and stays. Records 2 and 3 have no session on the medium
// and go, flagging volumes 2 and 4. Record 4 belongs to medium 7 and is left alone, so volume 1
// keeps state 0.
TEST_F(SessionRecordsTest, RecordsOfGoneSessionsGoAndFlagTheirVolumes) {
  ASSERT_TRUE(APBU_RecordVolumeStatistics(&app_, by_label_).ok());
  EXPECT_EQ(SessionIds(), (std::vector<uint16_t>{1, 4}));
  EXPECT_EQ(VolumeStates(), (std::vector<uint8_t>{0, kVolumeMediaForgotten, kVolumeMediaForgotten}));
  const DbMediaRecord m = DB_GetMedia(by_label_);
  EXPECT_STREQ(m.bar_code, "BC0042");
  EXPECT_GT(m.total_space, 0.0);

  // A request without a bar code (the changer read none this time) keeps
  // the medium's own.
  app_.work.bar_code[0] = '\0';
  ASSERT_TRUE(APBU_RecordVolumeStatistics(&app_, by_label_).ok());
  EXPECT_STREQ(DB_GetMedia(by_label_).bar_code, "BC0042");
}

TEST_F(SessionRecordsTest, AFailedListingDeletesNothing) {
  // Emptied so that the count at the end covers this listing alone.
  reported_.clear();
  app_.volume->gone = 1;  // the medium cannot be read any more
  // The call still returns ok and only reports the failure. Taking a failed listing for an empty
  // medium would delete records 1 to 3 and flag their volumes.
  EXPECT_TRUE(APBU_ReconcileSessionRecords(app_.volume, db_, 3).ok());
  app_.volume->gone = 0;
  EXPECT_EQ(SessionIds(), (std::vector<uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(VolumeStates(), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(reported_.size(), 1u);  // the listing's failure
}

TEST_F(SessionRecordsTest, PrepareCleansAndCountsThePass) {
  DbMediaRecord m = DB_GetMedia(by_label_);
  m.needs_ckpt_cleaned = 1;
  // Put into the table's current record without writing it; the call below works on that record.
  DB_PutMedia(by_label_, m);
  StoreLe32(app_.work.job_options + 4, 3);  // verification reads twice
  // Taken before the call, since the mount may already have counted; only the growth by 2, one for
  // writing and one for verifying, is checked.
  const uint32_t passes = LoadLe32(MD_VolumeStatisticsBlock(app_.volume) + 4);
  ASSERT_TRUE(APBU_PrepareRequestVolume(&app_, by_label_).ok());
  EXPECT_EQ(LoadLe32(MD_VolumeStatisticsBlock(app_.volume) + 4), passes + 2);
  EXPECT_EQ(DB_GetMedia(by_label_).needs_ckpt_cleaned, 0);
}

}  // namespace
}  // namespace orv
