// Recycling a media set before a job writes it: the error log starts afresh
// on a new set, expired checkpoint sessions are purged, and the volumes are
// marked rotated only when one was deleted.
#include "jobctl/media_set_recycle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "jobctl/media_manager.h"
#include "runtime/error_log.h"
#include "tests/helpers/report_support.h"
#include "tests/jobctl/rotation_fixture.h"

namespace orv::test {
namespace {

// Offset 2 from the first set. The missing-set test uses offset 9, which the fixture does not add.
constexpr uint16_t kSet = kFirstSet + 2;
constexpr int32_t kUpdated = 1700000000;

// Each test starts with a log that already has one old line, a labelled set with two volumes, and
// a router that both records and logs each status. A test then changes only what it is about: the
// new-set flag, the checkpoint medium or the start time.
class RecycleTest : public RotationTest {
 protected:
  void SetUp() override {
    RotationTest::SetUp();
    log_path_ = scratch_.File("ORV_LOG");
    { std::ofstream(log_path_) << "a line of the old log\n"; }
    log_ = EH_OpenLogObject(SystemDirectory(log_path_));
    ASSERT_NE(EH_OpenErrorLog(log_), nullptr);  // held open, as while a job reports
    current_log_ = log_;
    // A lambda without captures is needed to convert to a plain function pointer, so the router
    // reaches the log through the static current_log_ instead of the fixture's log_. It records
    // only the code at the head of the chain.
    router_before_ = EH_SetStatusRouter([](StatusReporter*, StatusObject* chain) -> uint32_t {
      reported_.push_back({chain->code});
      EH_LogStatus(chain, current_log_);
      return chain->code;
    });
    DbRotationRecord rot = Rotation(0x7F, 18, 0);
    rot.planned_media_sets = 4;
    rot.backup_days_kept = 60;
    Open(Library(kRotationTowerOfHanoi), rot);
    // This start is 61 past kUpdated, one more than the 60 set above, and the checkpoint session
    // counts as expired. A test that needs it kept begins the rotation again at 60.
    ASSERT_TRUE(APBU_BeginRotation(schedule_, kUpdated + 61, kOpRotationJob, false, false, "").ok());
    ASSERT_TRUE(AddSet(kSet, 2).ok());
    DbMediaSetRecord set{};
    // The record is read back first so that adding the label keeps the other fields AddSet wrote.
    ASSERT_TRUE(ReadSet(kSet, &set));
    DB_SetFieldText(set.label, "LIB:B");
    DB_PutMediaSet(sets_, set);
    ASSERT_TRUE(DB_WriteTableRecord(sets_).ok());
    ASSERT_TRUE(AddVolume(Volume(10)).ok());
    ASSERT_TRUE(AddVolume(Volume(11)).ok());
    // Starts at 1 so that a test can tell whether recycling cleared it or failed before doing so.
    manager_.overwrite = 1;
  }
  void TearDown() override {
    // The router writes to the log, so it is taken out before the log object is closed.
    EH_SetStatusRouter(router_before_);
    EH_CloseLogObject(log_);
    RotationTest::TearDown();
  }
  // A medium of the set holding one checkpoint session, updated at kUpdated.
  void AddCheckpointMedium(uint16_t id) {
    DbMediaRecord m = Medium(id, "M");
    m.media_set_id = kSet;
    m.last_operation = kOpBackupFull;
    m.ckpt_space = 100;
    m.last_update_time = kUpdated;
    ASSERT_TRUE(AddMedium(m).ok());
    ASSERT_TRUE(AddSession(Session(id, id, 10, kOpBackupFull)).ok());
  }
  std::string LogText() {
    // The log is read through its path, so lines still buffered in the open stream must be flushed
    // first or they would be missed.
    if (log_->stream != nullptr) std::fflush(log_->stream);
    return ReadTextFile(PATH_FullText(log_->path));
  }
  // Looks the volume up through a table of its own, so the state comes from the database as
  // recycling left it. The state is copied out before the table is deleted.
  uint8_t VolumeState(int16_t id) {
    DbTable* t = DB_NewVolumeTable(db_, kVolumeIdKey);
    DbVolumeRecord key{};
    key.identifier = id;
    DB_PutVolume(t, key);
    EXPECT_TRUE(DB_FindRecord(t, DB_FindKey, nullptr).ok());
    const uint8_t state = DB_GetVolume(t).state;
    DB_DeleteTable(t);
    return state;
  }

  static inline ErrorLog* current_log_ = nullptr;
  std::string log_path_;
  ErrorLog* log_ = nullptr;
  StatusRouter router_before_ = nullptr;
  MediaManager manager_{};
};

TEST_F(RecycleTest, NewSetStartsTheLogAfreshAndPurgesCheckpoints) {
  AddCheckpointMedium(1);
  schedule_->new_set = 1;
  // Drops anything reported during set-up, so that entry 0 is the first status of the recycling
  // itself.
  reported_.clear();
  ASSERT_TRUE(APBU_RecycleMediaSet(db_, schedule_, &manager_, log_, kSet).ok());
  ASSERT_FALSE(reported_.empty());
  EXPECT_EQ(reported_[0].front(), kRmNewSetLogCleared);
  std::string text = LogText();
  EXPECT_EQ(text.find("a line of the old log"), std::string::npos);
  EXPECT_NE(text.find("RM-4"), std::string::npos);
  EXPECT_NE(text.find("LIB:B"), std::string::npos);
  // A line written after it goes into the new file.
  EH_ReportStatus(nullptr, STATUS_New(kApbuSetReused, nullptr, "%s", "LATER"));
  // The earlier text is only a snapshot, so the file is read again.
  text = LogText();
  EXPECT_NE(text.find("LATER"), std::string::npos);
  EXPECT_LT(text.find("RM-4"), text.find("LATER"));
  EXPECT_NE(VolumeState(10) & kVolumeMediaRotated, 0);
  // The session was added with 10, not 11, yet both volumes must be marked.
  EXPECT_NE(VolumeState(11) & kVolumeMediaRotated, 0);
  DbSessionRecord session{};
  EXPECT_FALSE(ReadSession(1, &session));
  EXPECT_EQ(manager_.overwrite, 0u);
}

// No checkpoint medium is added, so nothing is deleted and the volumes keep their state.
TEST_F(RecycleTest, ReusedSetKeepsTheLogAndUntouchedVolumes) {
  ASSERT_TRUE(APBU_RecycleMediaSet(db_, schedule_, &manager_, log_, kSet).ok());
  ASSERT_FALSE(reported_.empty());
  EXPECT_EQ(reported_.back().front(), kApbuSetReused);
  const std::string text = LogText();
  EXPECT_NE(text.find("a line of the old log"), std::string::npos);
  EXPECT_NE(text.find("APBU-73"), std::string::npos);
  EXPECT_EQ(VolumeState(10) & kVolumeMediaRotated, 0);
}

TEST_F(RecycleTest, CheckpointsNotYetExpiredLeaveVolumesAlone) {
  AddCheckpointMedium(1);
  // Replaces the fixture's start of 61 with 60, the last value at which the session is still kept.
  ASSERT_TRUE(APBU_BeginRotation(schedule_, kUpdated + 60, kOpRotationJob, false, false, "").ok());
  ASSERT_TRUE(APBU_RecycleMediaSet(db_, schedule_, &manager_, log_, kSet).ok());
  DbSessionRecord session{};
  EXPECT_TRUE(ReadSession(1, &session));
  EXPECT_EQ(VolumeState(10) & kVolumeMediaRotated, 0);
}

TEST_F(RecycleTest, MissingSetIsDb1) {
  schedule_->new_set = 1;
  Status status = APBU_RecycleMediaSet(db_, schedule_, &manager_, log_, kFirstSet + 9);
  EXPECT_EQ(status.code(), kDbNotFound);
  EXPECT_EQ(manager_.overwrite, 1u);
  // Even with new_set on, a failed lookup must leave the old log in place.
  EXPECT_NE(LogText().find("a line of the old log"), std::string::npos);
}

}  // namespace
}  // namespace orv::test
