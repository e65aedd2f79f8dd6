// The classes' transfer and pass decisions over history records and rule
// ages with their sentinels, the Backup List question and directory entries.
#include "mover/selection_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "database/history/backup_list_db.h"
#include "database/messages/message_table.h"
#include "platform/host_path.h"
#include "runtime/path_ops.h"
#include "mover/target_client.h"
#include "tests/mover/operation_fixture.h"
#include "tests/platform/tsa_fixture.h"

namespace orv::test {
namespace {

constexpr int32_t kNever = kAgeNever;
constexpr int32_t kSwitch = kAgeSwitch;
constexpr int32_t kAlways = kAgeAlways;
constexpr int32_t kDt3 = kStart - 1000;  // the data set's modification: age 1000
constexpr int32_t kDt1 = kStart - 500;   // its last access: age 500

struct RuleCase {
  const char* what;
  uint16_t code;
  OperationTest::Family family = OperationTest::Family::kPlain;
  int32_t checkpoint = 0, save = 0, migrate = 0;
  bool history = true;
  uint16_t flags = 0;
  bool saved_at_dt3 = false;       // Save mod time equals date-time 3
  bool checkpoint_at_dt3 = false;  // Ckpt mod time equals date-time 3
  uint32_t rotation_bits = 0;
  uint16_t migrate_day = 0;
  uint16_t minimum_saves = 0;
  uint32_t rotation_mask = 0;
  uint8_t rotation_test = 0;
  uint32_t ignore_saves = 0;
  uint32_t full_take = 1;
  uint32_t size = 10;
  uint32_t modified = 0;
  int transfer = -1;  // expected take of the transfer, -1: not asked
  int pass = -1;      // expected take of the pass, -1: not asked
  StatusCode note = 0;  // a note the decision reports
  bool missed = false;  // the transfer's question asked for a data set its walk missed
};

class SelectionRulesTest : public OperationTest {
 protected:
  // A list operation takes only what its Backup List includes: there, every
  // file of `dir`. Other operations need no list.
  void ListIncludes(OperationObject* op, const std::string& dir) {
    if (op->list_only == 0) return;
    ASSERT_TRUE(APBU_OpOpenBackupList(op).ok());
    DbTablePtr names(BLDB_NewListTable(op->backup_list, kBackupListKey));
    DbTablePtr paths(DB_NewPathTable(history_, kHistoryPathKey));
    PathName* all = Path(dir + "\\*");
    ASSERT_TRUE(BLDB_AddListName(names.get(), paths.get(), all, 1).ok());
    PATH_Delete(all);
  }
  // A session record: its number, medium and start.
  void AddSession(uint16_t identifier, uint16_t medium, int32_t start) {
    DB_ResetTableRecord(sessions_);
    DbSessionRecord record = {};
    record.identifier = identifier;
    record.media_id = medium;
    record.start_time = static_cast<uint32_t>(start);
    DB_PutSession(sessions_, record);
    ASSERT_TRUE(DB_WriteTableRecord(sessions_).ok());
  }

  void Run(const RuleCase& k, int n) {
    SCOPED_TRACE(k.what);
    const std::string dir = "\\c" + std::to_string(n);
    AddRule(dir, k.checkpoint, k.save, k.migrate);
    if (k.history) {
      AddHistory(dir, "f", k.flags, k.saved_at_dt3 ? kDt3 : kDt3 - 100,
                 k.checkpoint_at_dt3 ? kDt3 : kDt3 - 100, k.rotation_bits, k.migrate_day);
      // Its newest save and checkpoint, of the case's size, read by a
      // session that began well after the file last changed.
      const auto session = static_cast<uint16_t>(600 + n);
      ASSERT_NO_FATAL_FAILURE(AddSession(session, kMedium, kStart - 10));
      Push(DbVersionChain::kSave, session, kMedium, k.saved_at_dt3 ? kDt3 : kDt3 - 100, k.size);
      Push(DbVersionChain::kCheckpoint, session, kMedium, k.checkpoint_at_dt3 ? kDt3 : kDt3 - 100,
           k.size);
    }
    OperationObject* op = Make(k.code, k.family, k.rotation_test, k.ignore_saves);
    op->minimum_saves = k.minimum_saves;
    op->rotation_mask = k.rotation_mask;
    op->full_take = k.full_take;
    ASSERT_NO_FATAL_FAILURE(ListIncludes(op, dir));
    ASSERT_TRUE(op->table->open_rule_tables(op).ok());
    const DateTime dt3 = At(kDt3);
    const DateTime dt1 = At(kDt1);
    ReportedCodes().clear();
    PathName* path = Path(dir + "\\f");
    uint32_t take = 7;
    if (k.pass >= 0) {
      Status s = op->table->select_for_pass(op, path, k.size, &dt3, &dt1, 0, &take);
      EXPECT_TRUE(s.ok()) << std::hex << s.code();
      EXPECT_EQ(take, static_cast<uint32_t>(k.pass)) << "pass";
    }
    if (k.transfer >= 0) {
      Status s = k.missed ? APBU_OpSelectMissed(op, path, k.size, k.modified, &dt3, &dt1, 0, &take)
                          : op->table->select_for_transfer(op, path, k.size, k.modified, &dt3, &dt1, 0, &take);
      EXPECT_TRUE(s.ok()) << std::hex << s.code();
      EXPECT_EQ(take, static_cast<uint32_t>(k.transfer)) << "transfer";
    }
    if (k.note != 0) {
      EXPECT_EQ(ReportedCodes(), std::vector<StatusCode>{k.note});
    } else {
      EXPECT_TRUE(ReportedCodes().empty());
    }
    PATH_Delete(path);
    EXPECT_TRUE(op->table->close_rule_tables(op).ok());
    // Its Backup List goes with it.
    std::erase(ops_, op);
    APBU_DeleteOperation(op);
  }
};

using F = OperationTest::Family;

TEST_F(SelectionRulesTest, ClassRulesOverHistoryAndAges) {
  const RuleCase cases[] = {
      // Full backups.
      {.what = "BF: no history is taken, never by a pass", .code = kOpBackupFull, .history = false, .transfer = 1,
       .pass = 0},
      {.what = "BF: checkpoint age never", .code = kOpBackupFull, .checkpoint = kNever, .transfer = 0},
      {.what = "BF: 0x7FFFFFFF takes the full-take switch (0)", .code = kOpBackupFull, .checkpoint = kSwitch,
       .full_take = 0, .transfer = 0},
      {.what = "BF: 0x7FFFFFFF takes the full-take switch (1)", .code = kOpBackupFull, .checkpoint = kSwitch,
       .transfer = 1},
      {.what = "BF: a phantom without data is not taken", .code = kOpBackupFull, .flags = kDataSetPhantom,
       .size = 0, .transfer = 0},
      {.what = "BF: an unchanged file is taken", .code = kOpBackupFull, .checkpoint_at_dt3 = true, .transfer = 1},
      // Changed backups.
      {.what = "BI: no history is taken", .code = kOpBackupIncr, .history = false, .transfer = 1, .pass = 0},
      {.what = "BI: checkpoint age never", .code = kOpBackupIncr, .checkpoint = kNever, .modified = 1,
       .transfer = 0},
      {.what = "BI: younger than a positive checkpoint age", .code = kOpBackupIncr, .checkpoint = 2000,
       .modified = 1, .transfer = 0},
      {.what = "BI: the modified flag takes", .code = kOpBackupIncr, .checkpoint = 500, .modified = 1,
       .transfer = 1},
      {.what = "BI: without the modified flag nothing", .code = kOpBackupIncr, .checkpoint = 500,
       .transfer = 0},
      {.what = "BI: always, even unmodified", .code = kOpBackupIncr, .checkpoint = kAlways, .transfer = 1},
      {.what = "BI: 0x7FFFFFFF never takes", .code = kOpBackupIncr, .checkpoint = kSwitch, .modified = 1,
       .transfer = 0},
      // The NA classes.
      {.what = "BF NA: no history with 0x7FFFFFFF takes the switch", .code = kOpBackupFull, .family = F::kNA,
       .checkpoint = kSwitch, .history = false, .full_take = 0, .transfer = 0},
      {.what = "BF NA: no history otherwise taken", .code = kOpBackupFull, .family = F::kNA, .history = false,
       .transfer = 1},
      {.what = "BF NA: deleted is taken", .code = kOpBackupFull, .family = F::kNA, .flags = kDataSetDeleted,
       .saved_at_dt3 = true, .rotation_bits = 1, .rotation_mask = 1, .transfer = 1},
      {.what = "BF NA: saved in this rotation is skipped with a note", .code = kOpBackupFull, .family = F::kNA,
       .saved_at_dt3 = true, .rotation_bits = 2, .rotation_mask = 3, .transfer = 0,
       .note = kApbuSkippedInRotation},
      {.what = "BF NA: saved enough times is skipped", .code = kOpBackupFull, .family = F::kNA, .saved_at_dt3 = true,
       .rotation_bits = 3, .minimum_saves = 2, .rotation_mask = 4, .transfer = 0},
      {.what = "BF NA: ignoring the save count and the rotation test takes", .code = kOpBackupFull, .family = F::kNA,
       .saved_at_dt3 = true, .rotation_bits = 3, .minimum_saves = 2, .rotation_mask = 1,
       .rotation_test = 1, .ignore_saves = 1, .transfer = 1},
      {.what = "BI NA: no history is taken", .code = kOpBackupIncr, .family = F::kNA, .history = false, .transfer = 1},
      {.what = "BI NA: changed since the checkpoint", .code = kOpBackupIncr, .family = F::kNA, .transfer = 1},
      {.what = "BI NA: unchanged since the checkpoint", .code = kOpBackupIncr, .family = F::kNA,
       .checkpoint_at_dt3 = true, .transfer = 0},
      {.what = "BI NA: the Modified flag takes", .code = kOpBackupIncr, .family = F::kNA, .flags = kDataSetModified,
       .checkpoint_at_dt3 = true, .transfer = 1},
      {.what = "BI NA: 0x7FFFFFFF never takes", .code = kOpBackupIncr, .family = F::kNA, .checkpoint = kSwitch,
       .transfer = 0},
      {.what = "BI NA: younger than its checkpoint age", .code = kOpBackupIncr, .family = F::kNA, .checkpoint = 1001,
       .transfer = 0},
      {.what = "BI NA: always", .code = kOpBackupIncr, .family = F::kNA, .checkpoint = kAlways,
       .checkpoint_at_dt3 = true, .transfer = 1},
      // Archive A.
      {.what = "AA: no history is taken, never by a pass", .code = kOpArchiveA, .history = false, .transfer = 1,
       .pass = 0},
      {.what = "AA: save age never", .code = kOpArchiveA, .save = kNever, .transfer = 0},
      {.what = "AA: younger than the save age", .code = kOpArchiveA, .save = 2000, .transfer = 0},
      {.what = "AA: rotation test without history: not a migration candidate", .code = kOpArchiveA,
       .migrate = kNever, .history = false, .rotation_test = 1, .transfer = 0},
      {.what = "AA: rotation test without history: a candidate", .code = kOpArchiveA, .migrate = kAlways,
       .history = false, .rotation_test = 1, .transfer = 1},
      // With the rotation test the migration test counts the Migrate age
      // from the last access (date-time 1, age 500), on both sides of it.
      {.what = "AA: rotation test without history: migrate age 499", .code = kOpArchiveA, .migrate = 499,
       .history = false, .rotation_test = 1, .transfer = 1},
      {.what = "AA: rotation test without history: migrate age 500", .code = kOpArchiveA, .migrate = 500,
       .history = false, .rotation_test = 1, .transfer = 1},
      {.what = "AA: rotation test without history: migrate age 501", .code = kOpArchiveA, .migrate = 501,
       .history = false, .rotation_test = 1, .transfer = 0},
      {.what = "AA: rotation test without history: migrate age 600", .code = kOpArchiveA, .migrate = 600,
       .history = false, .rotation_test = 1, .transfer = 0},
      {.what = "AA: rotation test with history: migrate age 499", .code = kOpArchiveA, .migrate = 499,
       .rotation_test = 1, .transfer = 1},
      {.what = "AA: rotation test with history: migrate age 500", .code = kOpArchiveA, .migrate = 500,
       .rotation_test = 1, .transfer = 1},
      {.what = "AA: rotation test with history: migrate age 501", .code = kOpArchiveA, .migrate = 501,
       .rotation_test = 1, .transfer = 0},
      {.what = "MA: rotation test with history: migrate age 600", .code = kOpMigrateA, .migrate = 600,
       .rotation_test = 1, .transfer = 0},
      {.what = "MA: rotation test without history: migrate age 500", .code = kOpMigrateA, .migrate = 500,
       .history = false, .rotation_test = 1, .transfer = 1},
      {.what = "AA: without the rotation test the migrate age does not count", .code = kOpArchiveA,
       .migrate = 600, .transfer = 1},
      {.what = "AA: save age always takes even when saved enough", .code = kOpArchiveA, .save = kAlways,
       .saved_at_dt3 = true, .rotation_bits = 1, .minimum_saves = 1, .transfer = 1},
      {.what = "AA: saved enough times", .code = kOpArchiveA, .saved_at_dt3 = true, .rotation_bits = 1,
       .minimum_saves = 1, .transfer = 0},
      {.what = "AA: saved in this rotation", .code = kOpArchiveA, .saved_at_dt3 = true, .rotation_bits = 1,
       .minimum_saves = 1, .rotation_mask = 1, .ignore_saves = 1, .transfer = 0,
       .note = kApbuSkippedInRotation},
      {.what = "AA: 0x7FFFFFFF never takes a file with history", .code = kOpArchiveA, .save = kSwitch,
       .transfer = 0},
      {.what = "AA: deleted is taken", .code = kOpArchiveA, .flags = kDataSetDeleted, .saved_at_dt3 = true,
       .rotation_bits = 1, .minimum_saves = 1, .transfer = 1},
      {.what = "AA: a changed file is taken", .code = kOpArchiveA, .transfer = 1},
      // Archive L.
      {.what = "AL: no history is taken", .code = kOpArchiveL, .history = false, .transfer = 1, .pass = 0},
      {.what = "AL: saved enough is skipped with a note", .code = kOpArchiveL, .saved_at_dt3 = true,
       .rotation_bits = 1, .minimum_saves = 1, .transfer = 0, .note = kApbuSkippedSavedEnough},
      {.what = "AL: save age never", .code = kOpArchiveL, .save = kNever, .transfer = 0},
      // Migration passes.
      {.what = "MA: saved, migrate always", .code = kOpMigrateA, .migrate = kAlways, .saved_at_dt3 = true,
       .rotation_bits = 1, .minimum_saves = 1, .pass = 1},
      {.what = "MA: not accessed for longer than the migrate age", .code = kOpMigrateA, .migrate = 400,
       .saved_at_dt3 = true, .rotation_bits = 1, .minimum_saves = 1, .pass = 1},
      {.what = "MA: accessed within the migrate age", .code = kOpMigrateA, .migrate = 600,
       .saved_at_dt3 = true, .rotation_bits = 1, .minimum_saves = 1, .pass = 0},
      {.what = "MA: migrate age never", .code = kOpMigrateA, .migrate = kNever, .saved_at_dt3 = true,
       .rotation_bits = 1, .pass = 0},
      {.what = "MA: changed since its save is kept and named", .code = kOpMigrateA, .migrate = kAlways,
       .rotation_bits = 1, .pass = 0, .note = kApbuChangedSinceSaved},
      {.what = "MA: fewer saves than the minimum", .code = kOpMigrateA, .migrate = kAlways,
       .saved_at_dt3 = true, .rotation_bits = 1, .minimum_saves = 2, .pass = 0},
      {.what = "MA: rotation test without a shared bit", .code = kOpMigrateA, .migrate = kAlways,
       .saved_at_dt3 = true, .rotation_bits = 1, .rotation_mask = 2, .rotation_test = 1,
       .pass = 0},
      {.what = "MA: a phantom without data", .code = kOpMigrateA, .migrate = kAlways, .flags = kDataSetPhantom,
       .saved_at_dt3 = true, .rotation_bits = 1, .size = 0, .pass = 0},
      {.what = "MA: negative age counted from an old migrate day", .code = kOpMigrateA, .migrate = -2000,
       .saved_at_dt3 = true, .rotation_bits = 1,
       .migrate_day = static_cast<uint16_t>((kStart - 200000) >> 16), .pass = 1},
      {.what = "MA: negative age counted from a recent migrate day", .code = kOpMigrateA, .migrate = -70000,
       .saved_at_dt3 = true, .rotation_bits = 1,
       .migrate_day = static_cast<uint16_t>(kStart >> 16), .pass = 0},
      {.what = "ML: saved", .code = kOpMigrateL, .saved_at_dt3 = true, .rotation_bits = 4, .pass = 1},
      {.what = "ML: no save rotation bit", .code = kOpMigrateL, .saved_at_dt3 = true, .pass = 0},
      {.what = "ML: changed since its save is kept and named", .code = kOpMigrateL, .rotation_bits = 4,
       .pass = 0, .note = kApbuChangedSinceSaved},
      {.what = "BF: a backup never migrates", .code = kOpBackupFull, .saved_at_dt3 = true, .rotation_bits = 1,
       .pass = 0},
  };
  int n = 0;
  for (const RuleCase& k : cases) Run(k, ++n);
}

// A data set the walk missed is decided as the transfer decides, but the
// notes the rules give of a data set they skip are not said: the transfer
// did not meet it.
TEST_F(SelectionRulesTest, ADataSetTheWalkMissedIsDecidedWithoutNotes) {
  const RuleCase cases[] = {
      {.what = "BF NA: saved in this rotation is skipped", .code = kOpBackupFull, .family = F::kNA,
       .saved_at_dt3 = true, .rotation_bits = 2, .rotation_mask = 3, .transfer = 0, .missed = true},
      {.what = "AL: saved enough is skipped", .code = kOpArchiveL, .saved_at_dt3 = true,
       .rotation_bits = 1, .minimum_saves = 1, .transfer = 0, .missed = true},
      {.what = "BF NA: no history is taken", .code = kOpBackupFull, .family = F::kNA, .history = false,
       .transfer = 1, .missed = true},
      {.what = "BI: without the modified flag nothing", .code = kOpBackupIncr, .checkpoint = 500,
       .transfer = 0, .missed = true},
  };
  int n = 100;
  for (const RuleCase& k : cases) Run(k, ++n);
}

// Negative save ages count from the start of the session of the newest save.
TEST_F(SelectionRulesTest, NegativeSaveAgeFromTheSavingSession) {
  struct Case {
    int32_t session_start;
    uint32_t expected;
  } cases[] = {{kStart - 1000, 0}, {kStart - 3000, 1}};
  int n = 100;
  for (const Case& k : cases) {
    ++n;
    const std::string dir = "\\c" + std::to_string(n);
    ASSERT_NO_FATAL_FAILURE(AddSession(static_cast<uint16_t>(n), kMedium, k.session_start));
    AddRule(dir, 0, -2000, 0);
    AddHistory(dir, "f", 0, kDt3 - 100, 0, 0);
    Push(DbVersionChain::kSave, static_cast<uint16_t>(n), kMedium, kDt3 - 100);
    OperationObject* op = Make(kOpArchiveA);
    ASSERT_TRUE(op->table->open_rule_tables(op).ok());
    PathName* path = Path(dir + "\\f");
    const DateTime dt3 = At(kDt3);
    uint32_t take = 7;
    ASSERT_TRUE(op->table->select_for_transfer(op, path, 10, 0, &dt3, &dt3, 0, &take).ok());
    EXPECT_EQ(take, k.expected) << k.session_start;
    PATH_Delete(path);
  }
}

// A version names its session by number and medium, and is compared with
// the start of that session, never with a session of its number on another
// medium. Session 700 of the medium kMedium began after both files last
// changed; the file whose newest checkpoint names session 700 of another
// medium (no longer recorded: the installation holds one session of a number
// at a time) cannot be shown unchanged and is taken, the other is not; in
// either order within one operation (each session is looked up once).
TEST_F(SelectionRulesTest, EachVersionIsComparedWithTheStartOfItsOwnSession) {
  constexpr uint16_t kSession = 700;
  constexpr uint16_t kOtherMedium = kMedium + 1;
  ASSERT_NO_FATAL_FAILURE(AddSession(kSession, kMedium, kStart - 10));
  for (const uint16_t medium : {kMedium, kOtherMedium}) {
    const std::string dir = "\\m" + std::to_string(medium);
    AddRule(dir, 0, 0, 0);
    AddHistory(dir, "f", 0, 0, kDt3, 0);
    Push(DbVersionChain::kCheckpoint, kSession, medium, kDt3, 10);
  }
  const DateTime dt3 = At(kDt3);
  for (const bool other_first : {false, true}) {
    SCOPED_TRACE(other_first);
    OperationObject* op = Make(kOpBackupIncr, F::kNA);
    ASSERT_TRUE(op->table->open_rule_tables(op).ok());
    std::vector<uint16_t> order = {kMedium, kOtherMedium};
    if (other_first) std::reverse(order.begin(), order.end());
    for (const uint16_t medium : order) {
      PathName* path = Path("\\m" + std::to_string(medium) + "\\f");
      uint32_t take = 7;
      ASSERT_TRUE(op->table->select_for_transfer(op, path, 10, 1, &dt3, &dt3, 0, &take).ok());
      EXPECT_EQ(take, medium == kOtherMedium ? 1u : 0u) << medium;
      PATH_Delete(path);
    }
    EXPECT_TRUE(op->table->close_rule_tables(op).ok());
  }
}

// A file saved in two media sets whose size is no longer that of its newest
// save (a change within its time's step: one byte fewer or more) is archived
// again, and the saves of its older content no longer count towards the
// copies a migration needs; the same size keeps both.
TEST_F(SelectionRulesTest, SavesOfAnOlderContentDoNotCount) {
  struct Case {
    uint32_t size;
    uint32_t take;
    uint32_t bits;
  } cases[] = {{9, 1, 0}, {10, 0, 3}, {11, 1, 0}};
  int n = 200;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    const std::string dir = "\\s" + std::to_string(++n);
    ASSERT_NO_FATAL_FAILURE(AddSession(static_cast<uint16_t>(n), kMedium, kStart - 10));
    AddRule(dir, 0, 0, 0);
    AddHistory(dir, "f", 0, kDt3, kDt3, 3);
    Push(DbVersionChain::kSave, static_cast<uint16_t>(n), kMedium, kDt3, 10);
    OperationObject* op = Make(kOpArchiveA);
    op->minimum_saves = 2;
    ASSERT_TRUE(op->table->open_rule_tables(op).ok());
    PathName* path = Path(dir + "\\f");
    const DateTime dt3 = At(kDt3);
    uint32_t take = 7;
    ASSERT_TRUE(op->table->select_for_transfer(op, path, k.size, 0, &dt3, &dt3, 0, &take).ok());
    EXPECT_EQ(take, k.take);
    EXPECT_EQ(History(dir + "\\f").save_rotation_bits, k.bits);
    PATH_Delete(path);
  }
}

TEST_F(SelectionRulesTest, PhantomWithDataIsRepairedFirst) {
  AddRule("\\p", 0, 0, 0);
  AddHistory("\\p", "f", kDataSetPhantom | kDataSetMigrated, 0, 0, 0);
  OperationObject* op = Make(kOpBackupFull);
  ASSERT_TRUE(op->table->open_rule_tables(op).ok());
  PathName* path = Path("\\p\\f");
  const DateTime dt3 = At(kDt3);
  uint32_t take = 7;
  ASSERT_TRUE(op->table->select_for_transfer(op, path, 10, 0, &dt3, &dt3, 0, &take).ok());
  EXPECT_EQ(take, 1u);
  EXPECT_EQ(History("\\p\\f").flags, kDataSetMigrated);
  PATH_Delete(path);
}

// A stub whose marks were never written (its mover ended between the stub
// and the history) is known by what the target service shows: its word
// that it wrote the stub, no data and the stub's time, 01:23:44, of a file
// whose data an archive holds. No backup, archive or migration takes it,
// and it gets its migrated and phantom marks; without the target's word (a
// user's empty file with that time), a second off, a byte of data or no
// saved version, and it is a file. The migrations' pass (by the rules, and
// by a Backup List) is asked with the stub and the user's empty file.
TEST_F(SelectionRulesTest, AnUnmarkedStubIsKnownByTheTargetsWordAndMarked) {
  struct Case {
    const char* what;
    int second;      // of the time 01:23:SS
    uint32_t size;
    bool saved;      // the history holds a save version
    bool own;        // the target service says it wrote the stub
    bool stub;       // known as a stub
    bool in_pass;    // asked of the migrations' pass too
  };
  const Case cases[] = {
      {"the stub's time", 44, 0, true, true, true, true},
      {"a user's empty file with the stub's time", 44, 0, true, false, false, true},
      {"a second before", 43, 0, true, true, false, false},
      {"a second after", 45, 0, true, true, false, false},
      {"a byte of data", 44, 1, true, true, false, false},
      {"never archived", 44, 0, false, true, false, false},
  };
  struct Op {
    uint16_t code;
    F family;
    bool pass;  // a migration: its data-set pass is asked
  };
  TargetServiceSession session = {};
  session.prefix = 1;
  uint8_t info[platform::kScanInfoSize] = {};
  ScanEntry entry = {};
  entry.info = info;
  entry.session = &session;
  session.entry = &entry;
  int n = 0;
  for (const Op& o : {Op{kOpBackupIncr, F::kNA, false}, Op{kOpBackupFull, F::kNA, false},
                      Op{kOpArchiveA, F::kPlain, false}, Op{kOpMigrateA, F::kPlain, true},
                      Op{kOpMigrateL, F::kPlain, true}}) {
    for (const Case& c : cases) {
      if (o.pass && !c.in_pass) continue;
      info[kScanOwnStubAt] = c.own ? 1 : 0;
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(o.code));
      const std::string dir = "\\s" + std::to_string(++n);
      AddRule(dir, 0, 0, 0);
      AddHistory(dir, "f", 0, kDt3, kDt3, 1);
      DbDataSetRecord record = DB_GetDataSet(data_sets_);
      record.first_save = c.saved ? 1 : 0;
      DB_PutDataSet(data_sets_, record);
      ASSERT_TRUE(DB_WriteTableRecord(data_sets_).ok());
      OperationObject* op = Make(o.code, o.family);
      op->target = &session;
      ASSERT_NO_FATAL_FAILURE(ListIncludes(op, dir));
      ASSERT_TRUE(op->table->open_rule_tables(op).ok());
      time_t at = kStart;
      struct tm local = {};
      localtime_r(&at, &local);
      local.tm_hour = 1;
      local.tm_min = 23;
      local.tm_sec = c.second;
      local.tm_isdst = -1;
      const DateTime dt3 = At(static_cast<int32_t>(mktime(&local)));
      const DateTime dt1 = At(kDt1);
      PathName* path = Path(dir + "\\f");
      uint32_t take = 7;
      Status s = o.pass ? op->table->select_for_pass(op, path, c.size, &dt3, &dt1, 0, &take)
                        : op->table->select_for_transfer(op, path, c.size, 1, &dt3, &dt1, 0, &take);
      EXPECT_TRUE(s.ok()) << std::hex << s.code();
      // A pass keeps a file changed since its save (named, not taken); the
      // stub it never takes.
      if (c.stub || !o.pass) {
        EXPECT_EQ(take, c.stub ? 0u : 1u);
      }
      PATH_Delete(path);
      EXPECT_TRUE(op->table->close_rule_tables(op).ok());
      const uint16_t marks = History(dir + "\\f").flags & (kDataSetPhantom | kDataSetMigrated);
      EXPECT_EQ(marks, c.stub ? kDataSetPhantom | kDataSetMigrated : 0);
      op->target = nullptr;
      // A Backup List goes with its operation.
      std::erase(ops_, op);
      APBU_DeleteOperation(op);
    }
  }
}

TEST_F(SelectionRulesTest, DirectoriesAndTheBackupList) {
  AddRule("", 0, 0, 0);
  const DateTime dt3 = At(kDt3);
  uint32_t take = 7;
  // A directory entry is always taken by the transfer, never by the pass.
  OperationObject* backup = Make(kOpBackupFull);
  ASSERT_TRUE(backup->table->open_rule_tables(backup).ok());
  PathName* dir = Path("\\d");
  ASSERT_TRUE(backup->table->select_for_transfer(backup, dir, 0, 0, &dt3, &dt3, 1, &take).ok());
  EXPECT_EQ(take, 1u);
  OperationObject* migrate = Make(kOpMigrateA);
  ASSERT_TRUE(migrate->table->open_rule_tables(migrate).ok());
  ASSERT_TRUE(migrate->table->select_for_pass(migrate, dir, 0, &dt3, &dt3, 1, &take).ok());
  EXPECT_EQ(take, 0u);
  PATH_Delete(dir);

  // With a Backup List: list-only takes only what a rule includes, and an
  // exclusion drops a file even without list-only.
  OperationObject* list = Make(kOpBackupList);
  ASSERT_TRUE(APBU_OpOpenBackupList(list).ok());
  DbTablePtr names(BLDB_NewListTable(list->backup_list, kBackupListKey));
  DbTablePtr paths(DB_NewPathTable(history_, kHistoryPathKey));
  PathName* included = Path("\\l\\in.txt");
  PathName* excluded = Path("\\l\\*.tmp");
  ASSERT_TRUE(BLDB_AddListName(names.get(), paths.get(), included, 1).ok());
  ASSERT_TRUE(BLDB_AddListName(names.get(), paths.get(), excluded, 0).ok());
  PATH_Delete(included);
  PATH_Delete(excluded);
  ASSERT_TRUE(list->table->open_rule_tables(list).ok());
  auto ask = [&](OperationObject* op, const char* file) {
    PathName* path = Path(file);
    uint32_t t = 7;
    Status s = op->table->select_for_transfer(op, path, 10, 0, &dt3, &dt3, 0, &t);
    EXPECT_TRUE(s.ok()) << file << std::hex << s.code();
    PATH_Delete(path);
    return t;
  };
  EXPECT_EQ(ask(list, "\\l\\in.txt"), 1u);
  EXPECT_EQ(ask(list, "\\l\\other.txt"), 0u);  // no list rule: not taken
  EXPECT_EQ(ask(list, "\\l\\a.tmp"), 0u);
  // The same list on a full backup without list-only.
  OperationObject* full = Make(kOpBackupFull);
  full->backup_list = list->backup_list;
  ASSERT_TRUE(full->table->open_rule_tables(full).ok());
  EXPECT_EQ(ask(full, "\\l\\other.txt"), 1u);
  EXPECT_EQ(ask(full, "\\l\\a.tmp"), 0u);
  (void)full->table->close_rule_tables(full);
  full->backup_list = nullptr;
}

// A list operation's Backup List made from the job's command file: its
// inclusions and exclusions, a "?" in the last component a wildcard.
TEST_F(SelectionRulesTest, ListFromTheCommandFile) {
  AddRule("", 0, 0, 0);
  const std::string host = scratch_.File("list.cmd");
  WriteText(host, "/OP=AL\n/SNdos\n/F+\\l\\in.txt\n/F-\\l\\*.tm?\n");
  // The operation words come from the message resources.
  PathName* resources = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(resources, platform::HostDirectoryToSystem(ORV_RESOURCE_DIR).c_str());
  MessageTable* messages = RSC_NewTable(resources, "4.0a");
  RSC_SetCurrent(messages);
  OperationObject* op = Make(kOpArchiveL);
  APBU_OpSetSetName(op, platform::FromHostPath(host).c_str());
  Status status = op->table->prepare(op);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  ASSERT_NE(op->backup_list, nullptr);
  DbTablePtr names(BLDB_NewListTable(op->backup_list, kBackupListKey));
  std::vector<std::string> seen;
  ASSERT_TRUE(DB_ForEachRecord(names.get(), 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
                const DbBackupListRecord r = BLDB_GetRecord(t);
                seen.push_back(std::string(r.name) + " " + std::to_string(r.included) +
                               std::to_string(r.wildcard) + std::to_string(r.inherited));
                return nullptr;
              }).ok());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"*.tm? 011", "in.txt 100"}));
  ASSERT_TRUE(op->table->open_rule_tables(op).ok());
  const DateTime dt3 = At(kDt3);
  for (const auto& [file, expected] : std::vector<std::pair<const char*, uint32_t>>{
           {"\\l\\in.txt", 1}, {"\\l\\a.tmp", 0}, {"\\l\\b.txt", 0}}) {
    PathName* path = Path(file);
    uint32_t take = 7;
    ASSERT_TRUE(op->table->select_for_transfer(op, path, 10, 0, &dt3, &dt3, 0, &take).ok());
    EXPECT_EQ(take, expected) << file;
    PATH_Delete(path);
  }
  RSC_SetCurrent(nullptr);
  RSC_DeleteTable(messages);
}

TEST(CountBits, SetBitsOfAWord) {
  EXPECT_EQ(OVCLIB_CountBits32(0), 0u);
  EXPECT_EQ(OVCLIB_CountBits32(0x80000001u), 2u);
  EXPECT_EQ(OVCLIB_CountBits32(0xFFFFFFFFu), 32u);
}

}  // namespace
}  // namespace orv::test
