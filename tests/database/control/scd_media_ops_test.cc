// Media, media set and session operations on a real System Control
// Database: retiring, purging checkpoints, usage rules, filters, key
// maintenance and the record checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/check/db_check.h"
#include "database/control/media_ops.h"
#include "runtime/path.h"
#include "tests/database/control/scd_media_fixture.h"

namespace orv {
namespace {

using test::MediaDbTest;


// Runs the media operations on stored records and reads the results back from the database. A test
// adds its records, SelectMedium stands media_ on one of them, the operation acts on that working
// record, and the Read functions or a key walk show what was stored. Because reads and walks move
// media_ too, a test selects the medium again before the next operation. PurgeTest adds a fixed
// scene of sessions, and RecordCheckTest adds an open check whose error and repair counters are
// compared.
class MediaOpsTest : public MediaDbTest {
 protected:
  // Leaves the identifier key selected, so a test that walks another key must select that key
  // again afterwards. A failed find ends only this function, as ASSERT does; the calling test runs
  // on.
  void SelectMedium(uint16_t id) {
    DB_SelectKey(media_, kMediaIdKey);
    DbMediaRecord key{};
    key.identifier = id;
    DB_PutMedia(media_, key);
    ASSERT_TRUE(DB_FindRecord(media_, DB_FindKey, nullptr).ok());
  }
  // Walks in the order of the current key and through the filters set on media_, so the same call
  // serves the filter and the key tests.
  std::vector<uint16_t> MediaIds() {
    std::vector<uint16_t> ids;
    Status s = DB_ForEachRecord(media_, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      ids.push_back(DB_GetMedia(t).identifier);
      return nullptr;
    });
    EXPECT_TRUE(s.ok()) << std::hex << s.code();
    return ids;
  }
};

TEST_F(MediaOpsTest, RetiringTakesExactlyTheMediumsSessionsOutOfTheRotation) {
  ASSERT_TRUE(AddMedium(Medium(1, "M1")).ok());
  ASSERT_TRUE(AddMedium(Medium(2, "M2")).ok());
  for (int16_t v : {10, 11, 13}) ASSERT_TRUE(AddVolume(Volume(v)).ok());
  ASSERT_TRUE(AddSession(Session(1, 5, 10)).ok());
  ASSERT_TRUE(AddSession(Session(1, 6, 11)).ok());
  ASSERT_TRUE(AddSession(Session(1, 7, 12)).ok());  // its volume is gone: no error
  ASSERT_TRUE(AddSession(Session(2, 1, 13)).ok());  // next medium, first in key 10

  SelectMedium(1);
  Status status = DB_RetireMedium(media_);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  // The whole retirement gives one report with a single status; the missing volume 12 adds nothing
  // to it.
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0], std::vector<StatusCode>{kDbMediumRetired});

  DbMediaRecord medium;
  ASSERT_TRUE(ReadMedium(1, &medium));
  EXPECT_EQ(medium.is_retired, 1);
  DbSessionRecord session;
  for (uint16_t id : {5, 6, 7}) {
    ASSERT_TRUE(ReadSession(id, &session));
    EXPECT_EQ(session.rotation_bit, 0u) << id;
  }
  // In key 10 the entry (2, 1) comes right after (1, 7). A walk that ran one entry too far would
  // clear this session and mark volume 13.
  ASSERT_TRUE(ReadSession(1, &session));
  EXPECT_EQ(session.rotation_bit, 1u);
  DbVolumeRecord volume;
  for (int16_t v : {10, 11}) {
    ASSERT_TRUE(ReadVolume(v, &volume));
    EXPECT_EQ(volume.state, kVolumeMediaRetired) << v;
  }
  ASSERT_TRUE(ReadVolume(13, &volume));
  EXPECT_EQ(volume.state, 0);

  // Retiring it again writes and reports nothing.
  ASSERT_TRUE(AddSession(Session(1, 8, 10)).ok());
  // Session 8 joined after the retirement with its rotation bit set. Had the second call walked
  // the sessions again, the bit would now be 0.
  SelectMedium(1);
  EXPECT_TRUE(DB_RetireMedium(media_).ok());
  EXPECT_EQ(reported_.size(), 1u);
  ASSERT_TRUE(ReadSession(8, &session));
  EXPECT_EQ(session.rotation_bit, 1u);
}

TEST_F(MediaOpsTest, ClearingSuspectWritesOnlyWhenSet) {
  DbMediaRecord m = Medium(1, "M1");
  m.is_suspect = 1;
  ASSERT_TRUE(AddMedium(m).ok());
  SelectMedium(1);
  EXPECT_TRUE(DB_ClearMediumSuspect(media_).ok());
  // This also refreshes m with the cleared flag, which the second half relies on: m goes back into
  // the working record there and must not be suspect.
  ASSERT_TRUE(ReadMedium(1, &m));
  EXPECT_EQ(m.is_suspect, 0);
  // Not suspect: an unwritten change in the working record stays unwritten.
  SelectMedium(1);
  // The 9 exists only in the working record. Any write by the next call would store it, so reading
  // 0 back shows that none took place.
  m.media_type = 9;
  DB_PutMedia(media_, m);
  EXPECT_TRUE(DB_ClearMediumSuspect(media_).ok());
  ASSERT_TRUE(ReadMedium(1, &m));
  EXPECT_EQ(m.media_type, 0);
}

// Purging is tried on one scene in which the sessions stay the same and only the medium's
// overwrite type, last operation, checkpoint space and age vary.
class PurgeTest : public MediaOpsTest {
 protected:
  // The current time is passed to the purge as an argument, so ages are exact offsets from this
  // value and no test depends on the clock.
  static constexpr int32_t kUpdated = 1000000000;
  void Build(uint32_t overwrite, uint16_t last_op, double ckpt_space) {
    DbMediaRecord m = Medium(1, "M1");
    m.overwrite_type = overwrite;
    m.last_operation = last_op;
    m.ckpt_space = ckpt_space;
    m.last_update_time = kUpdated;
    ASSERT_TRUE(AddMedium(m).ok());
    ASSERT_TRUE(AddMedium(Medium(2, "M2")).ok());
    ASSERT_TRUE(AddSession(Session(1, 1, 10, 0x1106)).ok());  // a checkpoint: purged
    ASSERT_TRUE(AddSession(Session(1, 2, 10, 0x1102)).ok());  // an archive: kept
    // Trapped, so it must outlive the purge whatever its age.
    DbSessionRecord trapped = Session(1, 3, 10, 0x1107);
    trapped.is_trapped = 1;
    ASSERT_TRUE(AddSession(trapped).ok());
    // Operation code 8 on the same medium is kept as well, which leaves session 1 as the only one
    // that may go.
    ASSERT_TRUE(AddSession(Session(1, 4, 10, 8)).ok());
    ASSERT_TRUE(AddSession(Session(2, 5, 10, 0x1106)).ok());  // another medium
  }
  std::vector<uint16_t> Remaining() {
    // Key 18 holds the session identifier alone, so the result runs from 1 to 5 across both media.
    DB_SelectKey(sessions_, kSessionIdKey);
    return SessionIds(sessions_);
  }
  // Uses an age limit of 60 and returns how many sessions were deleted. The medium is selected
  // anew because the reads in between move media_.
  uint32_t Purge(int32_t now) {
    SelectMedium(1);
    uint32_t deleted = 0;
    Status status = DB_PurgeMediumCheckpoints(media_, now, 60, &deleted);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return deleted;
  }
};

TEST_F(PurgeTest, ExpiredCheckpointSessionsOfTheMediumAreDeleted) {
  Build(kOverwriteFollowing, 0x1106, 100);
  // The age is 61, just over the limit of 60. Session 5 has the same operation code as session 1
  // but lies on medium 2, so it stays.
  EXPECT_EQ(Purge(kUpdated + 61), 1u);
  EXPECT_EQ(Remaining(), (std::vector<uint16_t>{2, 3, 4, 5}));
  DbMediaRecord m;
  ASSERT_TRUE(ReadMedium(1, &m));
  EXPECT_EQ(m.needs_ckpt_cleaned, 1);
}

TEST_F(PurgeTest, NothingIsDeletedBeforeTheAgeOrOnWriteOnceMedia) {
  Build(kOverwriteFollowing, 0x1106, 100);
  // An age of exactly 60 is not yet expired: the limit has to be exceeded.
  EXPECT_EQ(Purge(kUpdated + 60), 0u);
  EXPECT_EQ(Remaining(), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
  DbMediaRecord m;
  ASSERT_TRUE(ReadMedium(1, &m));
  EXPECT_EQ(m.needs_ckpt_cleaned, 1);  // marked even though nothing expired
}

TEST_F(PurgeTest, WriteOnceMediaAndOtherLastOperationsKeepTheirSessions) {
  // Everything but the overwrite type matches the test that deletes session 1, and the age of 1000
  // is far past the limit, so the type alone keeps the sessions.
  Build(kOverwriteWriteOnce, 0x1106, 100);
  EXPECT_EQ(Purge(kUpdated + 1000), 0u);
  EXPECT_EQ(Remaining(), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
}

TEST_F(PurgeTest, WithoutCheckpointSpaceNothingIsMarkedOrWalked) {
  // With checkpoint space 0 the purge leaves even the medium's mark alone, although the age is far
  // over the limit.
  Build(kOverwriteFollowing, 0x1106, 0);
  EXPECT_EQ(Purge(kUpdated + 1000), 0u);
  DbMediaRecord m;
  ASSERT_TRUE(ReadMedium(1, &m));
  EXPECT_EQ(m.needs_ckpt_cleaned, 0);
  EXPECT_EQ(Remaining().size(), 5u);
}

TEST_F(MediaOpsTest, MixedUsageFollowsOverwriteTypeAndTheLibrarysArchiveSetting) {
  DbMediaRecord m = Medium(1, "M1");
  // The medium is never written: the usage rules read the working record, so a Put is enough to
  // change the answer.
  DB_PutMedia(media_, m);
  EXPECT_TRUE(DB_MediumAllowsMixedUsage(media_));  // no DBARCHIVE record
  // The current library is "LIB", so the setting of another library must not count.
  AddArchive("OTHER", 1);
  EXPECT_TRUE(DB_MediumAllowsMixedUsage(media_));
  // At this point "LIB" has no archive record, so the refusal comes from the overwrite type alone.
  m.overwrite_type = kOverwriteAppendOnly;
  DB_PutMedia(media_, m);
  EXPECT_FALSE(DB_MediumAllowsMixedUsage(media_));
  AddArchive("LIB", 1);
  // With the type back at one that allowed mixing before, only the new "LIB" record can cause the
  // refusal.
  m.overwrite_type = kOverwriteFollowing;
  DB_PutMedia(media_, m);
  EXPECT_FALSE(DB_MediumAllowsMixedUsage(media_));

  // Without mixed usage, saves need save space in use or no checkpoints.
  struct Case { double save, ckpt; const char* saves; const char* ckpts; };
  // With no space in use both kinds are allowed. With checkpoint space 5 alone, saves are refused.
  // With save space 7 as well, saves are allowed again and checkpoints are refused.
  for (const Case& c : {Case{0, 0, "TRUE", "TRUE"}, Case{0, 5, "FALSE", "TRUE"},
                        Case{7, 5, "TRUE", "FALSE"}}) {
    m.save_space = c.save;
    m.ckpt_space = c.ckpt;
    DB_PutMedia(media_, m);
    const std::string dump = test::Captured([&](std::FILE* out) { DB_PrintMediaRecord(media_, out); });
    // Both labels are 12 characters long and the dump's label column is 32 wide, which leaves 20
    // blanks before the colon.
    const std::string pad(32 - 12, ' ');
    EXPECT_NE(dump.find("\n  Allows Saves" + pad + ":  " + c.saves + "\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\n  Allows Ckpts" + pad + ":  " + c.ckpts + "\n"), std::string::npos) << dump;
  }
}

TEST_F(MediaOpsTest, CleanableCheckpoints) {
  // The cases change one condition at a time: last operations 0x1106, 0x110B and 7 qualify and
  // 0x1102 does not; then zero checkpoint space, and the selective and append-only types, each
  // refuse a medium that would otherwise pass.
  struct Case { uint32_t overwrite; uint16_t last_op; double ckpt; bool expected; };
  const Case cases[] = {
      {kOverwriteFollowing, 0x1106, 5, true},  {kOverwriteFollowing, 0x110B, 5, true},
      {kOverwriteFollowing, 7, 5, true},       {kOverwriteFollowing, 0x1102, 5, false},
      {kOverwriteFollowing, 0x1106, 0, false}, {kOverwriteSelective, 0x1106, 5, false},
      {kOverwriteAppendOnly, 0x1106, 5, false}};
  for (const Case& c : cases) {
    DbMediaRecord m = Medium(1, "M1");
    m.overwrite_type = c.overwrite;
    m.last_operation = c.last_op;
    m.ckpt_space = c.ckpt;
    DB_PutMedia(media_, m);
    EXPECT_EQ(DB_MediumHasCleanableCheckpoints(media_), c.expected) << std::hex << c.last_op;
  }
  // media_ still holds the working record of the last case, whose set was left at 0.
  EXPECT_TRUE(DB_IsMediumInSet(media_, 0));
  EXPECT_FALSE(DB_IsMediumInSet(media_, 1));
}

// Medium 1 passes the first four filters. Each of the others fails exactly one: 2 is retired, 3 is
// in another set, 4 needs labelling and 5 has the other prefix.
TEST_F(MediaOpsTest, FiltersPassTheirMediaInPriorityOrder) {
  DbMediaRecord m = Medium(1, "A");
  m.media_set_id = 3;
  ASSERT_TRUE(AddMedium(m).ok());
  m = Medium(2, "B");
  m.media_set_id = 3;
  m.is_retired = 1;
  ASSERT_TRUE(AddMedium(m).ok());
  m = Medium(3, "C");
  m.media_set_id = 4;
  ASSERT_TRUE(AddMedium(m).ok());
  m = Medium(4, "D");
  m.media_set_id = 3;
  m.needs_labelling = 1;
  ASSERT_TRUE(AddMedium(m).ok());
  m = Medium(5, "E");
  m.media_set_id = 3;
  DB_SetFieldText(m.prefix, "{SIDXP}");
  ASSERT_TRUE(AddMedium(m).ok());

  EXPECT_EQ(MediaIds(), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
  DB_FilterMediaBySet(media_, 3);
  EXPECT_EQ(MediaIds(), (std::vector<uint16_t>{1, 2, 4, 5}));
  // Filters add up on the table: the set filter from above still applies, so medium 3 does not
  // come back.
  DB_FilterMediaNotRetired(media_);
  DB_FilterMediaLabelled(media_);
  EXPECT_EQ(MediaIds(), (std::vector<uint16_t>{1, 5}));
  DB_FilterMediaSidnaTag(media_);
  EXPECT_EQ(MediaIds(), (std::vector<uint16_t>{1}));
  std::vector<uint8_t> priorities;
  // The list runs from the highest priority to the lowest, and comparing the whole list pins both
  // the values and that order.
  for (DbFilter* f = media_->filters; f != nullptr; f = f->next) priorities.push_back(f->priority);
  EXPECT_EQ(priorities, (std::vector<uint8_t>{50, 30, 20, 10}));
  // Without this the two prefix filters would apply together, and no medium can have both
  // prefixes.
  DB_ClearFilters(media_);
  DB_FilterMediaSidxpTag(media_);
  EXPECT_EQ(MediaIds(), (std::vector<uint16_t>{5}));
}

TEST_F(MediaOpsTest, BarCodesMayRepeatButIdentifiersAndLabelsMayNot) {
  DbMediaRecord m = Medium(1, "A");
  DB_SetFieldText(m.bar_code, "BC1");
  ASSERT_TRUE(AddMedium(m).ok());
  m = Medium(2, "B");
  DB_SetFieldText(m.bar_code, "BC1");
  EXPECT_TRUE(AddMedium(m).ok());
  // The label is new, so only the repeated identifier 2 can make the write fail. The next line
  // does the reverse: a new identifier with the label of medium 1.
  EXPECT_FALSE(AddMedium(Medium(2, "C")).ok());
  EXPECT_FALSE(AddMedium(Medium(3, "A")).ok());

  // Both media are found by the shared bar code; a changed bar code moves
  // only the changed medium's entry.
  DB_SelectKey(media_, kMediaBarCodeKey);
  EXPECT_EQ(MediaIds(), (std::vector<uint16_t>{1, 2}));
  SelectMedium(2);
  DbMediaRecord two = DB_GetMedia(media_);
  DB_SetFieldText(two.bar_code, "BC0");
  // There is no reset before this Put: the table stands on medium 2, so the write changes that
  // record instead of adding one.
  DB_PutMedia(media_, two);
  ASSERT_TRUE(DB_WriteTableRecord(media_).ok());
  // SelectMedium left the identifier key selected. In bar code order "BC0" now comes before "BC1",
  // so medium 2 leads.
  DB_SelectKey(media_, kMediaBarCodeKey);
  EXPECT_EQ(MediaIds(), (std::vector<uint16_t>{2, 1}));
}

TEST_F(MediaOpsTest, AddingAMediaSetClearsItsCountersAndTimes) {
  DbMediaSetRecord set{};
  set.identifier = 7;
  set.sequence = 2;
  // The counter and both times start out nonzero, as a set stored with zeros could not show that
  // adding clears them.
  set.media_ever_in_set = 5;
  set.last_rotation_time = 11;
  set.last_automatic_time = 12;
  DB_SetFieldText(set.label, "SET7");
  DB_PutMediaSet(sets_, set);
  ASSERT_TRUE(DB_AddMediaSet(sets_).ok());
  // A second set from the same table is a new record, not an overwrite.
  set.identifier = 8;
  set.sequence = 3;
  // The struct still carries the nonzero counter and times, so the second add has to clear them
  // too. No reset is made here; starting a new record is left to DB_AddMediaSet.
  DB_PutMediaSet(sets_, set);
  ASSERT_TRUE(DB_AddMediaSet(sets_).ok());
  for (uint16_t id : {7, 8}) {
    DbMediaSetRecord key{};
    key.identifier = id;
    DB_PutMediaSet(sets_, key);
    ASSERT_TRUE(DB_FindRecord(sets_, DB_FindKey, nullptr).ok());
    const DbMediaSetRecord stored = DB_GetMediaSet(sets_);
    EXPECT_EQ(stored.media_ever_in_set, 0);
    EXPECT_EQ(stored.last_rotation_time, 0u);
    EXPECT_EQ(stored.last_automatic_time, 0u);
    // Only the counter and the times are cleared; the label put in by the caller is kept.
    EXPECT_STREQ(stored.label, "SET7");
  }
}

TEST_F(MediaOpsTest, SessionsOfAMediumAreConsecutiveInKey10AndUniqueInKey18) {
  ASSERT_TRUE(AddSession(Session(2, 9, 1)).ok());
  ASSERT_TRUE(AddSession(Session(1, 7, 1)).ok());
  ASSERT_TRUE(AddSession(Session(1, 3, 2)).ok());
  ASSERT_TRUE(AddSession(Session(1, 300, 2)).ok());
  // Key 18 is built from the session identifier alone, so an identifier may be used once in the
  // database, not once per medium.
  EXPECT_FALSE(AddSession(Session(2, 3, 2)).ok());  // session 3 exists on medium 1
  // Key 10 puts the medium before the session: 3, 7 and 300 of medium 1 come first, then 9 of
  // medium 2, although 9 was added first.
  EXPECT_EQ(SessionIds(sessions_), (std::vector<uint16_t>{3, 7, 300, 9}));
  DB_FilterSessionsOfVolume(sessions_, 2);
  EXPECT_EQ(SessionIds(sessions_), (std::vector<uint16_t>{3, 300}));
}

// Runs the record checks with a report opened on the test's database. The check is deleted before
// the base TearDown deletes the database it was made for.
class RecordCheckTest : public MediaOpsTest {
 protected:
  void SetUp() override {
    MediaOpsTest::SetUp();
    check_ = DB_NewCheck(0, db_, nullptr);
    ASSERT_TRUE(DB_OpenCheckReport(check_).ok());
  }
  void TearDown() override {
    DB_DeleteCheck(check_);
    MediaOpsTest::TearDown();
  }
  DbCheck* check_ = nullptr;
};

// Set 3 has sequence 0 and its medium is retired. Set 0x8001 also has sequence 0, but its medium
// stays, as does that of set 4 with sequence 1.
TEST_F(RecordCheckTest, MediaOfADroppedRotationSetAreRetired) {
  ASSERT_TRUE(AddSet(3, 0).ok());
  ASSERT_TRUE(AddSet(0x8001, 0).ok());
  ASSERT_TRUE(AddSet(4, 1).ok());
  struct Case { uint16_t medium; uint16_t set; uint8_t retired; };
  for (const Case& c : {Case{1, 3, 1}, Case{2, 0x8001, 0}, Case{3, 4, 0}}) {
    DbMediaRecord m = Medium(c.medium, std::to_string(c.medium).c_str());
    m.media_set_id = c.set;
    ASSERT_TRUE(AddMedium(m).ok());
    SelectMedium(c.medium);
    // Starts at a value the check would not give, so the 0 expected below shows that the check
    // wrote the result.
    uint32_t repaired = 9;
    Status status = DB_CheckMediaRecord(media_, check_, &repaired);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    EXPECT_EQ(repaired, 0u);
    ASSERT_TRUE(ReadMedium(c.medium, &m));
    EXPECT_EQ(m.is_retired, c.retired) << c.medium;
  }
  // Retiring a medium this way is neither an error nor a repaired record.
  EXPECT_EQ(check_->errors, 0u);
}

TEST_F(RecordCheckTest, AMediumWithoutItsSetIsAFatalEntry) {
  DbMediaRecord m = Medium(1, "LOST");
  // No set is added in this test, so the lookup of 42 must fail.
  m.media_set_id = 42;
  ASSERT_TRUE(AddMedium(m).ok());
  SelectMedium(1);
  uint32_t repaired = 9;
  Status status = DB_CheckMediaRecord(media_, check_, &repaired);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kDbCheckFatal)) << std::hex << status.code();
  // The failed lookup is replaced by the check's own fatal status; its not-found code must not
  // remain in the chain.
  EXPECT_FALSE(STATUS_HasCode(status.get(), kDbNotFound));
  EXPECT_EQ(check_->errors, 1u);
  EXPECT_EQ(check_->repairs, 0u);
}

TEST_F(RecordCheckTest, SessionsFollowTheirMedium) {
  DbMediaRecord retired = Medium(1, "OLD");
  retired.is_retired = 1;
  ASSERT_TRUE(AddMedium(retired).ok());
  ASSERT_TRUE(AddMedium(Medium(2, "LIVE")).ok());
  ASSERT_TRUE(AddSession(Session(1, 1, 5)).ok());
  ASSERT_TRUE(AddSession(Session(2, 2, 5)).ok());
  ASSERT_TRUE(AddSession(Session(3, 3, 5)).ok());  // medium 3 does not exist

  // Session 1 is kept but leaves the rotation with its retired medium, and this does not count as
  // a repair. Session 2 is left as it was. Session 3 has no medium and is deleted, which does
  // count.
  struct Case { uint16_t session; uint32_t repaired; bool kept; uint32_t rotation; };
  for (const Case& c : {Case{1, 0, true, 0}, Case{2, 0, true, 1}, Case{3, 1, false, 0}}) {
    DB_SelectKey(sessions_, kSessionIdKey);
    DbSessionRecord key{};
    key.identifier = c.session;
    DB_PutSession(sessions_, key);
    ASSERT_TRUE(DB_FindRecord(sessions_, DB_FindKey, nullptr).ok());
    uint32_t repaired = 9;
    Status status = DB_CheckSessionRecord(sessions_, check_, &repaired);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    EXPECT_EQ(repaired, c.repaired) << c.session;
    DbSessionRecord stored;
    ASSERT_EQ(ReadSession(c.session, &stored), c.kept) << c.session;
    // For a deleted session nothing was read, so there is no rotation bit to compare.
    if (c.kept) {
      EXPECT_EQ(stored.rotation_bit, c.rotation) << c.session;
    }
  }
  // The counters run over all three cases; the one error and the one repair both come from session
  // 3.
  EXPECT_EQ(check_->errors, 1u);
  EXPECT_EQ(check_->repairs, 1u);
}

}  // namespace
}  // namespace orv
