// Version chains of data sets: pushing, walking newest first, cutting a
// broken link with its DB-64 report, and the database check of the chains
// and of deleted data sets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "database/history/data_set_record.h"
#include "database/check/db_check.h"
#include "database/core/db_status.h"
#include "database/history/version_record.h"
#include "foundation/message_text.h"
#include "platform/host_path.h"
#include "runtime/memory.h"
#include "tests/database/history/data_set_fixture.h"
#include "tests/helpers/report_support.h"
#include "tests/helpers/test_messages.h"

namespace orv::test {
namespace {

using Chain = DbVersionChain;

// Positions visited by a walk, in order; stops after `stop_after` when set.
struct Visits {
  std::vector<uint32_t> positions;
  size_t stop_after = 0;
};

// `stop` is null in walks that are never cut short, so it is tested before use. The position is
// stored before the count is compared, so `stop_after` = 1 raises the flag during the first visit
// and still leaves that visit in the list.
Status RecordVisit(DbTable*, DbDataFile* version, uint32_t* stop, void* context) {
  auto* visits = static_cast<Visits*>(context);
  visits->positions.push_back(version->position);
  if (stop != nullptr && visits->stop_after != 0 &&
      visits->positions.size() >= visits->stop_after) {
    *stop = 1;
  }
  return nullptr;
}

// Codes reported through a table's error callback.
std::vector<StatusCode>& Reported() {
  // One list serves the whole test program and outlives each fixture, which is why SetUp and the
  // second half of the broken-link test clear it.
  static std::vector<StatusCode> codes;
  return codes;
}
// Returning nullptr means success: the repair is noted and the walk's own status stays ok.
Status CollectReport(void*, Status status, DbTable*, DBKEY*) {
  Reported().push_back(status.code());
  return nullptr;
}

class VersionChainTest : public DataSetTest {
 protected:
  // The base fixture comes first because the directory and the data set are added to the database
  // it makes. Each test then starts with FILE.TXT as the current data set of `data_sets_`, the one
  // Push() adds versions to; a later AddDataSet() moves on to another.
  void SetUp() override {
    DataSetTest::SetUp();
    Reported().clear();
    dir_index_ = AddDirectory("\\DIR");
    AddDataSet(dir_index_, "FILE.TXT");
  }
  uint32_t dir_index_ = 0;
};

// Position 0 stands for no version: it ends the save chain at v1, and as a head it marks the
// checkpoint chain as still empty.
TEST_F(VersionChainTest, PushMakesTheNewestTheHeadAndLinksTheOlder) {
  const uint32_t v1 = Push(Chain::kSave, 1, 3, 100);
  const uint32_t v2 = Push(Chain::kSave, 2, 3, 200);
  const DbDataSetRecord r = Stored();
  EXPECT_EQ(r.first_save, v2);
  EXPECT_EQ(r.first_checkpoint, 0u);
  EXPECT_EQ(ReadVersion(v2).next, v1);
  EXPECT_EQ(ReadVersion(v1).next, 0u);
  EXPECT_EQ(ReadVersion(v2).session_id, 2);
}

// The walk compares the two current versions and takes the later one. From s300 and c300 the tie
// goes to s300; then c300 beats s100, c200 beats s100, and s100 is left over.
TEST_F(VersionChainTest, WalkMergesBothChainsNewestFirst) {
  const uint32_t s100 = Push(Chain::kSave, 1, 3, 100);
  const uint32_t s300 = Push(Chain::kSave, 2, 3, 300);
  const uint32_t c200 = Push(Chain::kCheckpoint, 3, 3, 200);
  const uint32_t c300 = Push(Chain::kCheckpoint, 4, 3, 300);

  Visits visits;
  Status status = DB_WalkVersionChains(data_sets_, s300, c300, RecordVisit, nullptr, &visits);
  ASSERT_TRUE(status.ok());
  // Equal times: the first chain's version comes first.
  EXPECT_EQ(visits.positions, (std::vector<uint32_t>{s300, c300, c200, s100}));

  // With the same data and the heads swapped, c300 now leads, so the tie is settled by argument
  // order and not by the kind of chain. The list is emptied first because RecordVisit only
  // appends.
  visits = {};
  status = DB_WalkVersionChains(data_sets_, c300, s300, RecordVisit, nullptr, &visits);
  EXPECT_EQ(visits.positions, (std::vector<uint32_t>{c300, s300, c200, s100}));

  // One chain alone, and a stop flag set by the callback.
  visits = {};
  // Head 0 as the first chain means an empty one, so only the saves are walked. The flag is raised
  // at s100, the last version anyway; the walk after this one, stopped after one version of four,
  // shows the cut.
  visits.stop_after = 2;
  uint32_t stop = 0;
  status = DB_WalkVersionChains(data_sets_, 0, s300, RecordVisit, &stop, &visits);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(visits.positions, (std::vector<uint32_t>{s300, s100}));
  visits = {};
  visits.stop_after = 1;
  // The callback sets the flag but never resets it, so it has to be zeroed before it is used
  // again.
  stop = 0;
  status = DB_WalkVersionChains(data_sets_, s300, c300, RecordVisit, &stop, &visits);
  EXPECT_EQ(visits.positions, (std::vector<uint32_t>{s300}));
  EXPECT_EQ(stop, 1u);
}

// v3 leads to v2, and v2 to the deleted v1. The walk reads as far as it can, writes 0 into v2's
// link and still returns ok, as a repaired link is not a failure of the walk. The head does not
// change because v3 itself can be read.
TEST_F(VersionChainTest, BrokenLinkEndsTheChainAndIsReportedAsDb64) {
  const uint32_t v1 = Push(Chain::kSave, 1, 3, 100);
  const uint32_t v2 = Push(Chain::kSave, 2, 3, 200);
  const uint32_t v3 = Push(Chain::kSave, 3, 3, 300);
  DeleteVersion(v1);
  data_sets_->error_callback = CollectReport;

  Visits visits;
  Status status = DB_WalkVersionChains(data_sets_, v3, 0, RecordVisit, nullptr, &visits);
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(visits.positions, (std::vector<uint32_t>{v3, v2}));
  EXPECT_EQ(Reported(), (std::vector<StatusCode>{kDbVersionChainRepaired}));
  EXPECT_EQ(ReadVersion(v2).next, 0u);
  EXPECT_EQ(Stored().first_save, v3);  // the data set keeps its head

  // Without an error callback the repair is made silently.
  const uint32_t v4 = Push(Chain::kCheckpoint, 4, 3, 400);
  // Now the version just below the head is gone, so the link set to 0 is the head's own. The walk
  // is given v5 as its first chain although it is a checkpoint: it takes positions, whatever chain
  // they came from.
  const uint32_t v5 = Push(Chain::kCheckpoint, 5, 3, 500);
  DeleteVersion(v4);
  data_sets_->error_callback = nullptr;
  Reported().clear();
  // `visits` still holds v3 and v2 from the first walk, so its list is not compared here; only the
  // reports and the stored link are.
  status = DB_WalkVersionChains(data_sets_, v5, 0, RecordVisit, nullptr, &visits);
  EXPECT_TRUE(status.ok());
  EXPECT_TRUE(Reported().empty());
  EXPECT_EQ(ReadVersion(v5).next, 0u);
}

TEST_F(VersionChainTest, CallbackStatusEndsTheWalk) {
  const uint32_t v1 = Push(Chain::kSave, 1, 3, 100);
  const uint32_t v2 = Push(Chain::kSave, 2, 3, 200);
  (void)v1;
  int calls = 0;
  // The lambda captures nothing, so it can be passed as a plain function pointer; its counter
  // travels through the context argument instead.
  auto failing = [](DbTable*, DbDataFile*, uint32_t*, void* context) -> Status {
    ++*static_cast<int*>(context);
    return STATUS_New(kDbNotFound, nullptr, "");
  };
  // The callback's code comes back unchanged, and a single call shows that the older v1 was not
  // visited after the failure.
  Status status = DB_WalkVersionChains(data_sets_, v2, 0, failing, nullptr, &calls);
  EXPECT_EQ(status.code(), kDbNotFound);
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
// The check of a data set, with a real check report.


class DataSetCheckTest : public VersionChainTest {
 protected:
  // The base SetUp must run first, since the check is made on its `history_` and the callback is
  // set on its `data_sets_`.
  void SetUp() override {
    VersionChainTest::SetUp();
    // The tests search the report for lines built from these texts, so a change here must be
    // matched there. For session 2 on medium 4 the last one gives "GONE \DIR\FILE.TXT 2 4".
    messages_.Texts({{0x80065, "[class %hu]\n"},
                     {0x80066, "[end]\n"},
                     {0x80076, "CHAIN %s\n"},
                     {0x80094, "DELETED %s\n"},
                     {0x800AB, "GONE %s %hu %hu\n"}});
    // The history database's check without opening the control database
    // (this one has no media library): the bitmap is made here.
    check_ = DB_NewCheck(0, history_, nullptr);
    check_->data_set_path = DB_CheckDataSetPathText;
    Status opened = DB_OpenCheckReport(check_);
    ASSERT_TRUE(opened.ok()) << std::hex << opened.code();
    // All bits start at zero so that a session counts as marked only once a check has met it in a
    // chain.
    check_->session_bitmap = static_cast<uint8_t*>(MEM_Alloc(kCheckSessionBitmapSize));
    std::memset(check_->session_bitmap, 0, kCheckSessionBitmapSize);
    // Repairs made inside a chain walk are reported through the table's callback, not by the
    // caller of the walk. Its argument is the check, so these repairs reach the same report and
    // counters as the others.
    data_sets_->error_callback = DB_ReportRepairCallback;
    data_sets_->error_argument = check_;
    // Sessions of medium 3.
    AddSession(3, 1, 0x1);
    // Each session has a rotation bit of its own, so a combined value tells which sessions went
    // into it: 0x1 | 0x4 is sessions 1 and 2. Tests that need a missing session use 9, or ask for
    // session 2 on medium 4.
    AddSession(3, 2, 0x4);
    AddSession(3, 3, 0x10);
  }
  void TearDown() override {
    // The check refers to `history_`, so it is deleted before the base fixture takes the database
    // down.
    DB_DeleteCheck(check_);
    VersionChainTest::TearDown();
  }

  // Because the record is read again from the file, a change made with DB_PutDataSet() counts only
  // after DB_WriteTableRecord(). Without that write the find would bring back the old record.
  Status Check() {
    // As the table walk does: the record comes from the file.
    Status status = DB_FindRecord(data_sets_, DB_FindKey, nullptr);
    if (status) return status;
    // This output is required by the call but not looked at; the tests read the totals in
    // `check_`, which add up over repeated checks.
    uint32_t repaired = 0;
    return DB_CheckDataSetRecord(data_sets_, check_, &repaired);
  }
  // The check still has the report open for writing, so its buffer is flushed before the file is
  // read through a second handle. On failure a text in brackets is returned; it matches no
  // expected line and shows the reason in the test output.
  std::string Report() {
    std::fflush(check_->report);
    std::string host;
    if (!platform::ToHostPath(PATH_FullText(check_->report_path), &host)) return "(no host path)";
    std::FILE* in = std::fopen(host.c_str(), "r");
    std::string text;
    if (in == nullptr) return "(no report: " + host + ")";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) text.append(buffer, n);
    std::fclose(in);
    return text;
  }
  bool Marked(uint16_t session) {
    bool marked = false;
    EXPECT_TRUE(DB_IsSessionMarked(check_, session, &marked).ok());
    return marked;
  }

  test::TestMessages messages_;
  DbCheck* check_ = nullptr;
};

// The newest version of all is the save at 200, so session 2's bit 0x4 is already right and the
// check has nothing to correct. Sessions 1 and 3 are marked too: marking covers every version
// walked, not just the heads.
TEST_F(DataSetCheckTest, SoundChainsAreLeftAsTheyAreAndTheirSessionsMarked) {
  const uint32_t s1 = Push(Chain::kSave, 1, 3, 100);
  const uint32_t s2 = Push(Chain::kSave, 2, 3, 200);
  const uint32_t c3 = Push(Chain::kCheckpoint, 3, 3, 150);
  // The stored rotation bits are what the check finds: session 2's.
  DbDataSetRecord r = DB_GetDataSet(data_sets_);
  r.save_rotation_bits = 0x4;
  DB_PutDataSet(data_sets_, r);
  ASSERT_TRUE(DB_WriteTableRecord(data_sets_).ok());

  ASSERT_TRUE(Check().ok());
  r = Stored();
  EXPECT_EQ(r.first_save, s2);
  EXPECT_EQ(r.save_time, 200u);
  EXPECT_EQ(r.first_checkpoint, c3);
  EXPECT_EQ(r.save_rotation_bits, 0x4u);
  EXPECT_EQ(ReadVersion(s2).next, s1);
  EXPECT_EQ(check_->repairs, 0u);
  EXPECT_TRUE(Marked(1) && Marked(2) && Marked(3));
  EXPECT_FALSE(Marked(4));
}

// With the head itself unreadable there is no way to the older save, although its record still
// exists. The head, its time and the rotation bits are cleared together and count as one repair.
TEST_F(DataSetCheckTest, MissingSaveHeadEmptiesTheSaveChain) {
  Push(Chain::kSave, 1, 3, 100);
  const uint32_t head = Push(Chain::kSave, 2, 3, 200);
  DbDataSetRecord r = DB_GetDataSet(data_sets_);
  r.save_rotation_bits = 0x4;
  DB_PutDataSet(data_sets_, r);
  ASSERT_TRUE(DB_WriteTableRecord(data_sets_).ok());
  DeleteVersion(head);

  ASSERT_TRUE(Check().ok());
  r = Stored();
  EXPECT_EQ(r.first_save, 0u);
  EXPECT_EQ(r.save_time, 0u);
  EXPECT_EQ(r.save_rotation_bits, 0u);
  EXPECT_FALSE(Marked(1));  // the chain was not walked
  EXPECT_EQ(check_->repairs, 1u);
  EXPECT_NE(Report().find("[class 10]\nCHAIN \\DIR\\FILE.TXT\n"), std::string::npos) << Report();
}

// Unlike a missing head, a gap further down costs only the tail: v3 and v2 stay, and v2 becomes
// the end of the chain.
TEST_F(DataSetCheckTest, MissingThirdVersionCutsTheChainAfterTheSecond) {
  const uint32_t v1 = Push(Chain::kSave, 1, 3, 100);
  const uint32_t v2 = Push(Chain::kSave, 2, 3, 200);
  const uint32_t v3 = Push(Chain::kSave, 3, 3, 300);
  DeleteVersion(v1);
  ASSERT_TRUE(Check().ok());
  EXPECT_EQ(ReadVersion(v2).next, 0u);
  EXPECT_EQ(Stored().first_save, v3);
  EXPECT_EQ(check_->repairs, 1u);
  EXPECT_NE(Report().find("CHAIN \\DIR\\FILE.TXT"), std::string::npos);
}

// A deletion marker is a version with session 0 and value 0. Of two in a row the newer, at 300, is
// kept as the head, and its link is moved past the one at 200 to the real version.
TEST_F(DataSetCheckTest, SecondOfTwoDeletionMarkersIsRemoved) {
  const uint32_t v = Push(Chain::kCheckpoint, 1, 3, 100);
  const uint32_t older_marker = Push(Chain::kCheckpoint, 0, 3, 200, 0);
  const uint32_t marker = Push(Chain::kCheckpoint, 0, 3, 300, 0);
  ASSERT_TRUE(Check().ok());
  EXPECT_EQ(ReadVersion(marker).next, v);
  EXPECT_TRUE(VersionGone(older_marker));
  EXPECT_EQ(Stored().first_checkpoint, marker);
  EXPECT_EQ(Stored().checkpoint_time, 300u);
}

// A version is looked up by session and medium together, so session 2 on medium 4 is as missing as
// session 9. Of the saves at 400, 300, 200 and 100, those at 400 and 200 go; the head and its time
// move to 300, which then links to 100.
TEST_F(DataSetCheckTest, VersionOfAMissingSessionIsRemovedAndTheHeadMoves) {
  const uint32_t kept = Push(Chain::kSave, 1, 3, 100);
  const uint32_t middle_gone = Push(Chain::kSave, 9, 3, 200);  // no session 9
  const uint32_t second = Push(Chain::kSave, 2, 3, 300);
  const uint32_t head_gone = Push(Chain::kSave, 2, 4, 400);  // session 2 is on medium 3
  ASSERT_TRUE(Check().ok());
  const DbDataSetRecord r = Stored();
  EXPECT_EQ(r.first_save, second);
  EXPECT_EQ(r.save_time, 300u);
  EXPECT_TRUE(VersionGone(head_gone));
  EXPECT_TRUE(VersionGone(middle_gone));
  EXPECT_EQ(ReadVersion(second).next, kept);
  EXPECT_FALSE(Marked(9));
  // Each removed version is a problem found and corrected, named with its
  // session and medium.
  EXPECT_EQ(check_->errors, 2u);
  EXPECT_EQ(check_->repairs, 2u);
  const std::string report = Report();
  EXPECT_NE(report.find("[class 27]\nGONE \\DIR\\FILE.TXT 2 4\n"), std::string::npos) << report;
  EXPECT_NE(report.find("[class 27]\nGONE \\DIR\\FILE.TXT 9 3\n"), std::string::npos) << report;
}

// Taking out the middle version hands its link on to the version kept before it. That link led to
// the deleted slot, so it must be cut to 0 before it is handed on, or `kept` would point at
// nothing.
TEST_F(DataSetCheckTest, RemovedVersionBeforeABrokenLinkLeavesNoDanglingLink) {
  const uint32_t gone = Push(Chain::kSave, 1, 3, 100);
  Push(Chain::kSave, 9, 3, 200);  // no session 9: removed
  const uint32_t kept = Push(Chain::kSave, 2, 3, 300);
  DeleteVersion(gone);
  ASSERT_TRUE(Check().ok());
  EXPECT_EQ(ReadVersion(kept).next, 0u);
  EXPECT_EQ(Stored().first_save, kept);
  EXPECT_EQ(check_->repairs, 2u);  // the broken link and the version of no session
}

// A removed version whose damaged link leads back to itself: neither the
// head nor the version kept before it is left leading to its freed slot.
TEST_F(DataSetCheckTest, RemovedVersionLinkingToItselfLeavesNoLinkToItsSlot) {
  // Each pass adds a data set of its own, so its chain starts empty. In the first pass the looped
  // version is the head above a sound one; in the second it lies below a kept head.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "at the head" : "after a kept version");
    AddDataSet(dir_index_, first ? "HEAD.DAT" : "KEPT.DAT");
    if (first) Push(Chain::kSave, 2, 3, 100);
    const uint32_t looped = Push(Chain::kSave, 9, 3, 200);  // no session 9
    if (!first) Push(Chain::kSave, 2, 3, 300);
    // The link is damaged directly in the version file. The record is read at its position first,
    // so that only `next` changes when it is written back.
    DbDataFilePtr version(DB_NewVersionDataFile(history_));
    ASSERT_TRUE(DB_ReadRecord(version.get(), looped).ok());
    DbVersionRecord v = DB_GetVersion(version.get());
    v.next = looped;
    DB_PutVersion(version.get(), v);
    ASSERT_TRUE(DB_WriteRecord(version.get()).ok());

    // A link to itself never reaches 0, so it also matters that the check returns at all.
    ASSERT_TRUE(Check().ok());
    EXPECT_TRUE(VersionGone(looped));
    const DbDataSetRecord r = Stored();
    EXPECT_NE(r.first_save, looped);
    if (!first) {
      EXPECT_NE(r.first_save, 0u);
      EXPECT_EQ(ReadVersion(r.first_save).next, 0u);
    }
  }
}

// The newest time is taken over both chains, and the bits of the saves with exactly that time are
// combined. With the checkpoint at 450 or 500, the two saves at 500 give 0x1 | 0x4 = 0x5. At 600
// no save has the newest time, so the result is 0. The save at 400 is never counted.
TEST_F(DataSetCheckTest, RotationBitsComeFromTheSavesOfTheNewestTime) {
  struct Case {
    const char* name;
    uint32_t checkpoint_time;
    uint32_t bits;
  } const cases[] = {
      {"saves newest", 450, 0x1 | 0x4},
      {"checkpoint newest", 600, 0},
      {"checkpoint as new", 500, 0x1 | 0x4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddDataSet(dir_index_, c.name);
    Push(Chain::kSave, 3, 3, 400);
    // Bit 15 of the medium field is masked off for the lookup.
    Push(Chain::kSave, 2, 3 | kVersionMoverFlag, 500);
    Push(Chain::kSave, 1, 3, 500);
    // Session 3 has bit 0x10, so a checkpoint wrongly adding its bits would show in the result.
    Push(Chain::kCheckpoint, 3, 3, c.checkpoint_time);
    ASSERT_TRUE(Check().ok());
    EXPECT_EQ(Stored().save_rotation_bits, c.bits);
  }
}

// The check leaves what a check of its own result leaves again, so that a
// check killed after some data sets were done and run again ends as one
// whole check: the save rotation bits are those of the newest version kept,
// not of a head the check removes, nor of saves older than the deletion
// marker it adds.
TEST_F(DataSetCheckTest, ASecondCheckChangesNothing) {
  // Moves the clock on by 5000 seconds, past the newest push at 400, so that the marker added for
  // the deleted data set is its newest version.
  clock_.SleepMillis(1000u * 5000);
  struct Case {
    const char* name;
    uint16_t flags;
    uint16_t newest_save_session;        // 9: a session that does not exist
    uint16_t newest_checkpoint_session;
    uint32_t bits;
  } const cases[] = {
      {"newest save of no session", 0, 9, 1, 0x4},
      {"newest checkpoint of no session", 0, 2, 9, 0x4},
      {"sound chains", 0, 2, 1, 0x4},
      {"deleted data set gets its marker", kDataSetDeleted, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddDataSet(dir_index_, c.name, c.flags);
    Push(Chain::kSave, 1, 3, 100);
    Push(Chain::kSave, 2, 3, 200);
    // The save at 400 is pushed only when it belongs to the missing session 9. It is removed
    // again, which is why every case ends with save time 200.
    if (c.newest_save_session != 2) Push(Chain::kSave, c.newest_save_session, 3, 400);
    Push(Chain::kCheckpoint, 1, 3, 150);
    // In this case a checkpoint of session 9 at 300 is newer than the save at 200. Only if it is
    // removed before the bits are worked out is the save the newest, giving 0x4 and not 0.
    if (c.newest_checkpoint_session != 1) {
      Push(Chain::kCheckpoint, c.newest_checkpoint_session, 3, 300);
    }
    DbDataSetRecord r = DB_GetDataSet(data_sets_);
    // Session 3's bit is right in none of the cases, so the first check has to replace it each
    // time.
    r.save_rotation_bits = 0x10;
    DB_PutDataSet(data_sets_, r);
    ASSERT_TRUE(DB_WriteTableRecord(data_sets_).ok());

    ASSERT_TRUE(Check().ok());
    const DbDataSetRecord once = Stored();
    EXPECT_EQ(once.save_rotation_bits, c.bits);
    EXPECT_EQ(once.save_time, 200u);
    const DbVersionRecord save_head = ReadVersion(once.first_save);
    const DbVersionRecord checkpoint_head = ReadVersion(once.first_checkpoint);
    // The second check starts from what the first one wrote. Comparing the raw bytes of the data
    // set and of both heads covers every field, including any added later.
    ASSERT_TRUE(Check().ok());
    const DbDataSetRecord twice = Stored();
    EXPECT_EQ(std::memcmp(&once, &twice, sizeof once), 0);
    const DbVersionRecord save_head_twice = ReadVersion(twice.first_save);
    const DbVersionRecord checkpoint_head_twice = ReadVersion(twice.first_checkpoint);
    EXPECT_EQ(std::memcmp(&save_head, &save_head_twice, sizeof save_head), 0);
    EXPECT_EQ(std::memcmp(&checkpoint_head, &checkpoint_head_twice, sizeof checkpoint_head), 0);
  }
}

TEST_F(DataSetCheckTest, DeletedDataSetGetsItsDeletionMarker) {
  AddDataSet(dir_index_, "GONE.DAT", kDataSetDeleted | kDataSetPhantom);
  const uint32_t head = Push(Chain::kCheckpoint, 1, 3 | kVersionMoverFlag, 100, 42);
  // 5000 seconds in milliseconds; the marker's time and the data set's checkpoint time are both
  // expected to be 5000.
  clock_.SleepMillis(1000u * 5000);

  ASSERT_TRUE(Check().ok());
  const DbDataSetRecord r = Stored();
  // The phantom flag is cleared along with adding the marker, and the two count as one repair. The
  // report still says TRUE because it shows the record as it was found.
  EXPECT_EQ(r.flags, kDataSetDeleted);
  EXPECT_EQ(r.checkpoint_time, 5000u);
  ASSERT_NE(r.first_checkpoint, head);
  const DbVersionRecord marker = ReadVersion(r.first_checkpoint);
  EXPECT_EQ(marker.session_id, 0);
  // The marker takes its medium from the old head but without kVersionMoverFlag, hence 3.
  EXPECT_EQ(marker.media_field, 3);
  EXPECT_EQ(marker.time, 5000u);
  EXPECT_EQ(marker.value, 0u);
  EXPECT_EQ(marker.next, head);
  EXPECT_EQ(check_->repairs, 1u);
  const std::string report = Report();
  EXPECT_NE(report.find("[class 18]\nDELETED \\DIR\\GONE.DAT\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Is Phantom     :  TRUE"), std::string::npos) << report;

  // Checked again, the marker is there: nothing more is done.
  ASSERT_TRUE(Check().ok());
  EXPECT_EQ(Stored().first_checkpoint, r.first_checkpoint);
  EXPECT_EQ(check_->repairs, 1u);
}

TEST_F(DataSetCheckTest, UnusedDataSetIsOnlyCheckedAsANamedRecord) {
  // In a data set in use this version would be removed, so its survival shows that the chains were
  // not examined.
  const uint32_t head = Push(Chain::kSave, 9, 3, 100);  // no session 9
  DbDataSetRecord r = DB_GetDataSet(data_sets_);
  r.flags |= kDataSetUnused;
  DB_PutDataSet(data_sets_, r);
  ASSERT_TRUE(DB_WriteTableRecord(data_sets_).ok());
  // The find in Check() obeys the table's filters; they are cleared so that it can reach a data
  // set flagged as unused.
  DB_ClearFilters(data_sets_);
  ASSERT_TRUE(Check().ok());
  EXPECT_FALSE(VersionGone(head));
}

}  // namespace
}  // namespace orv::test
