// A table writer killed after each single write of a three-key table write
// (a real child process ended by the write failpoint): the reopened database
// walks by every key without a fatal error, every key resolves or heals, the
// records committed before survive, and the database check repairs what is
// left (never a fatal entry), after which a second check finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_journal.h"
#include "database/check/db_check.h"
#include "database/core/db_data_file.h"
#include "platform/engine_file.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "tests/database/check/file_reading.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/pause_points.h"
#include "tests/helpers/report_support.h"
#include "tests/helpers/test_messages.h"
#include "tests/engine/ct_test_support.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/database/core/db_three_key_table.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCommitted = 12;  // records 1 .. 12 before the write
constexpr uint32_t kSubject = 5;     // the record changed or deleted
constexpr uint32_t kAdded = 13;

const DbCheckTableSpec kTripleSpecs[] = {
    {NewTripleTable, {kTripleIdKey, kTripleGroupKey, kTripleCodeKey}, true, false, false, nullptr}};

Status CheckTables(DbCheck* check, void*) {
  return DB_CheckDatabaseTables(check, kCheckPhaseControlTables, kTripleSpecs, 1);
}

class CheckCrashTest : public DbTest, public ::testing::WithParamInterface<const char*> {
 protected:
  TestDatabase* Open(const std::string& dir) {
    Status status;
    TestDatabase* db = NewTestDatabase(dir, "1.0a", &status, kTripleFiles);
    EXPECT_NE(db, nullptr) << std::hex << status.code();
    if (db == nullptr) return nullptr;
    Status opened = DB_OpenDatabase(db);
    EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
    return db;
  }

  void MakeBase(const std::string& dir) {
    Status status;
    TestDatabase* db = NewTestDatabase(dir, "1.0a", &status, kTripleFiles);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(DB_CreateDatabase(db).ok());
    ASSERT_TRUE(DB_EndUpdate(db).ok());
    ASSERT_TRUE(DB_OpenDatabase(db).ok());
    for (uint32_t id = 1; id <= kCommitted; ++id) ASSERT_TRUE(RunTripleOp(db, "add", id).ok());
    DB_DeleteDatabase(db);
  }

  static uint32_t SubjectOf(const std::string& op) { return op == "add" ? kAdded : kSubject; }

  // The engine writes of the child's whole run of `op` on `id`, counted in
  // this process on a copy of `base` (0 when the run fails).
  uint64_t WritesOf(const std::string& base, const std::string& op, uint32_t id) {
    const std::string probe = scratch_.File("probe");
    fs::remove_all(probe);
    fs::copy(base, probe, fs::copy_options::recursive);
    const uint64_t before = platform::EngineWriteCount();
    TestDatabase* db = Open(probe);
    if (db == nullptr) return 0;
    const bool done = RunTripleOp(db, op, id).ok();
    DB_DeleteDatabase(db);
    EXPECT_TRUE(done) << op << " " << id;
    return done ? platform::EngineWriteCount() - before : 0;
  }

  // Records reached by walking `key`, by id; the error callback counts repairs.
  std::map<uint32_t, Triple> Walk(Database* db, int16_t key) {
    std::map<uint32_t, Triple> found;
    DbTable* table = NewTripleTable(db, key);
    table->error_callback = [](void*, Status, DbTable*, DBKEY*) -> Status { return nullptr; };
    Status status = DB_ForEachRecord(table, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      Triple triple = ReadTriple(t->record);
      EXPECT_TRUE(found.emplace(triple.id, triple).second) << "walked twice: " << triple.id;
      return nullptr;
    });
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    DB_DeleteTable(table);
    return found;
  }

  // Every key of the record at `position` is in its index.
  void ExpectAllKeys(Database* db, const Triple& t, uint32_t position) {
    uint8_t value[8];
    StoreBe32(value, t.id);
    EXPECT_EQ(CT_FindKeyEqual(DB_EngineFileNumber(db, kTripleIdKey), value), position) << t.id;
    StoreBe32(value, t.code);
    EXPECT_EQ(CT_FindKeyEqual(DB_EngineFileNumber(db, kTripleCodeKey), value), position) << t.id;
    StoreBe32(value, t.group);
    StoreBe32(value + 4, position);
    EXPECT_NE(CT_FindKeyEqual(DB_EngineFileNumber(db, kTripleGroupKey), value), 0u) << t.id;
  }

  // The check with the table procedure `tables`.
  static Status RunCheck(Database* db, DbCheckTablesFunction tables = CheckTables) {
    DbCheck* check = DB_NewCheck(0, db, nullptr);
    check->tables = tables;
    Status status = DB_OpenCheckReport(check);
    if (!status) status = DB_RunCheck(check);
    DB_DeleteCheck(check);
    return status;
  }

  // Whether the unique keys of `t` (its first key and its last) are in their
  // indexes: "both", "none" or which one.
  std::string UniqueKeys(Database* db, const Triple& t) {
    uint8_t value[8] = {};
    StoreBe32(value, t.id);
    const bool id = CT_FindKeyEqual(DB_EngineFileNumber(db, kTripleIdKey), value) != 0;
    StoreBe32(value, t.code);
    const bool code = CT_FindKeyEqual(DB_EngineFileNumber(db, kTripleCodeKey), value) != 0;
    return id && code ? "both" : id ? "id only" : code ? "code only" : "none";
  }

  void Verify(const std::string& dir, const std::string& op) {
    TestDatabase* db = Open(dir);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    // The record's keys changed together: before any repair, its values are
    // all in the indexes or none of them, old and new alike.
    for (const Triple& t : {TripleOf(SubjectOf(op)), ChangedTriple(SubjectOf(op))}) {
      const std::string keys = UniqueKeys(db, t);
      EXPECT_TRUE(keys == "both" || keys == "none") << "keys of " << t.id << ": " << keys;
    }
    // Walks by every key before any repair by the check.
    for (int16_t key : {kTripleIdKey, kTripleGroupKey, kTripleCodeKey}) (void)Walk(db, key);
    ASSERT_TRUE(DB_EndUpdate(db).ok());

    Status first = RunCheck(db);
    EXPECT_TRUE(first.code() == kDbCheckClean || first.code() == kDbCheckRepaired)
        << std::hex << first.code();
    EXPECT_FALSE(STATUS_HasCode(first.get(), kDbCheckFatal));
    EXPECT_FALSE(STATUS_HasCode(first.get(), kDbCheckFailed));
    Status second = RunCheck(db);
    EXPECT_EQ(Codes(second), (std::vector<StatusCode>{kDbCheckClean}));

    // Every key now resolves: the walks by the three keys agree.
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    std::map<uint32_t, Triple> by_id = Walk(db, kTripleIdKey);
    EXPECT_EQ(Walk(db, kTripleGroupKey), by_id);
    EXPECT_EQ(Walk(db, kTripleCodeKey), by_id);
    DbTable* table = NewTripleTable(db, kTripleIdKey);
    for (const auto& [id, triple] : by_id) {
      ASSERT_TRUE(FindTriple(table, id).ok()) << id;
      ExpectAllKeys(db, triple, table->record->position);
    }
    DB_DeleteTable(table);
    ASSERT_TRUE(DB_EndUpdate(db).ok());

    // Committed records survive; the subject is before or after the write.
    const uint32_t subject = SubjectOf(op);
    for (uint32_t id = 1; id <= kCommitted; ++id) {
      if (id == subject) continue;
      ASSERT_TRUE(by_id.count(id)) << "record lost: " << id;
      EXPECT_EQ(by_id[id], TripleOf(id));
    }
    if (op == "add") {
      if (by_id.count(kAdded)) {
        EXPECT_EQ(by_id[kAdded], TripleOf(kAdded));
      }
    } else if (op == "change") {
      const Triple changed = ChangedTriple(subject);
      EXPECT_FALSE(by_id.count(subject) && by_id.count(changed.id));
      if (by_id.count(subject)) {
        EXPECT_EQ(by_id[subject], TripleOf(subject));
      }
      if (by_id.count(changed.id)) {
        EXPECT_EQ(by_id[changed.id], changed);
      }
    } else {
      if (by_id.count(subject)) {
        EXPECT_EQ(by_id[subject], TripleOf(subject));
      }
    }
    DB_DeleteDatabase(db);
  }
};

TEST_P(CheckCrashTest, KilledAfterEveryWrite) {
  const std::string op = GetParam();
  const std::string base = scratch_.File("base");
  MakeBase(base);

  const uint64_t writes = WritesOf(base, op, SubjectOf(op));
  ASSERT_GE(writes, 4u);

  const std::string work = scratch_.File("work");
  for (uint64_t k = 1; k <= writes; ++k) {
    SCOPED_TRACE(op + " killed after write " + std::to_string(k));
    fs::remove_all(work);
    fs::copy(base, work, fs::copy_options::recursive);
    ASSERT_EQ(RunWithFailpoint("db_check_child", {work, op, std::to_string(SubjectOf(op))}, k),
              platform::kEngineFailpointExitCode);
    Verify(work, op);
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, CheckCrashTest, ::testing::Values("add", "change", "delete"));

// A writer killed after each single write of an add, a change or a delete of
// one record (a real child process ended by the write failpoint), then more
// brackets on the same record by other processes, each of which commits or
// is refused as a log of what was committed says, then the check with the
// sweep of the data file. After the next opening the killed write is whole
// or gone; the later brackets see exactly that; the check finds nothing
// to do (no copy the killed writer left is keyed again, none committed is
// freed) and the records and their keys are the log's, with no other copy
// of a record in the data file.
// The sweep takes the records the tests write (the data file also holds
// the database's version record).
bool IsTestTriple(const DbTable*, const DbDataFile* record) {
  const Triple t = ReadTriple(record);
  return t == TripleOf(t.id) || (t.id > 500 && t == ChangedTriple(t.id - 500));
}

const DbCheckTableSpec kSweptTripleSpecs[] = {{NewTripleTable,
                                               {kTripleIdKey, kTripleGroupKey, kTripleCodeKey},
                                               true,
                                               false,
                                               false,
                                               IsTestTriple}};

Status CheckSweptTables(DbCheck* check, void*) {
  return DB_CheckDatabaseTables(check, kCheckPhaseControlTables, kSweptTripleSpecs, 1);
}

using Log = std::map<uint32_t, Triple>;

// What committing `op` on `id` makes of `log`; false when the write is
// refused (no such record, or a unique value another record holds).
bool Apply(Log* log, const std::string& op, uint32_t id) {
  auto free_values = [&](const Triple& t, uint32_t except) {
    for (const auto& [other, held] : *log) {
      if (other != except && (held.id == t.id || held.code == t.code)) return false;
    }
    return true;
  };
  if (op == "add") {
    if (!free_values(TripleOf(id), 0)) return false;
    (*log)[id] = TripleOf(id);
    return true;
  }
  if (!log->count(id)) return false;
  if (op == "delete") {
    log->erase(id);
    return true;
  }
  const Triple changed = ChangedTriple(id);
  if (!free_values(changed, id)) return false;
  log->erase(id);
  (*log)[changed.id] = changed;
  return true;
}

class KilledBracketTest : public CheckCrashTest {
 protected:
  // The operation under test (the parameter), the id of its subject, a base
  // database made in "base" and the records committed there.
  struct Subject {
    std::string op;
    uint32_t id;
    std::string base;
    Log committed;
  };
  Subject MakeSubject() {
    Subject s{GetParam(), SubjectOf(GetParam()), scratch_.File("base"), {}};
    MakeBase(s.base);
    for (uint32_t n = 1; n <= kCommitted; ++n) s.committed[n] = TripleOf(n);
    return s;
  }

  // A fresh copy of `base` in `work`, then the operation `op` on the record
  // `id` there, its writer killed after its write `k`.
  void KilledCopy(const std::string& base, const std::string& work, const std::string& op,
                  uint32_t id, uint64_t k) {
    fs::remove_all(work);
    fs::copy(base, work, fs::copy_options::recursive);
    ASSERT_EQ(RunWithFailpoint("db_check_child", {work, op, std::to_string(id)}, k),
              platform::kEngineFailpointExitCode);
  }

  // The check with the sweep of the table's data file after its walk.
  static Status RunSweptCheck(Database* db) { return RunCheck(db, CheckSweptTables); }

  // The test records in the data file, keyed or not, in file order.
  static std::vector<Triple> DataFileRecords(Database* db) {
    std::vector<Triple> found;
    DbTable* table = NewTripleTable(db, kTripleIdKey);
    const int16_t file = DB_DataFileNumber(table->record);
    for (uint32_t at = CT_NextFixedRecord(file, 0); at != 0; at = CT_NextFixedRecord(file, at)) {
      if (DB_ReadRecord(table->before, at).ok() && IsTestTriple(table, table->before)) {
        found.push_back(ReadTriple(table->before));
      }
    }
    DB_ReleaseRecord(table->before);
    DB_DeleteTable(table);
    return found;
  }

  static constexpr int16_t kProbeFile = 120;  // an engine file number the database leaves free

  // The host path of the file `relative` of the database in `dir`.
  static std::string HostPathOf(const std::string& dir, int16_t relative) {
    Status status;
    TestDatabase* db = NewTestDatabase(dir, "1.0a", &status, kTripleFiles);
    EXPECT_NE(db, nullptr);
    std::string host;
    for (DatabaseFile** f = db->files; db != nullptr && *f != nullptr; ++f) {
      if ((*f)->def->relative_number != relative) continue;
      char text[1024];
      EXPECT_TRUE(platform::ToHostPath(DB_FilePathText(*f, text, sizeof(text)), &host));
    }
    DB_DeleteDatabase(db);
    return host;
  }

  // Runs the brackets `ops` on `id` in child processes, each committing or
  // refused as the log says.
  void RunLogged(const std::string& work, Log* log, const std::vector<const char*>& ops,
                 uint32_t id) {
    for (const char* op : ops) {
      const bool commits = Apply(log, op, id);
      EXPECT_EQ(RunWithFailpoint("db_check_child", {work, op, std::to_string(id)}, 0),
                commits ? 0 : 6)
          << op << " " << id;
    }
  }

  // The check is clean, and the records, their keys and the data file's
  // copies are the log's.
  void ExpectLogged(const std::string& work, const Log& log) {
    TestDatabase* db = Open(work);
    ASSERT_NE(db, nullptr);
    Status check = RunSweptCheck(db);
    EXPECT_EQ(Codes(check), (std::vector<StatusCode>{kDbCheckClean})) << ReadAttachedReport(check);
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    const Log by_id = Walk(db, kTripleIdKey);
    EXPECT_EQ(by_id, log);
    EXPECT_EQ(Walk(db, kTripleCodeKey), log);
    EXPECT_EQ(Walk(db, kTripleGroupKey), log);
    std::vector<Triple> copies = DataFileRecords(db);
    EXPECT_EQ(copies.size(), log.size());
    DbTable* table = NewTripleTable(db, kTripleIdKey);
    for (const auto& [id, triple] : by_id) {
      ASSERT_TRUE(FindTriple(table, id).ok()) << id;
      ExpectAllKeys(db, triple, table->record->position);
    }
    DB_DeleteTable(table);
    ASSERT_TRUE(DB_EndUpdate(db).ok());
    DB_DeleteDatabase(db);
  }
};

TEST_P(KilledBracketTest, KilledWriteIsWholeOrGoneAndTheCheckKeepsTheCommittedState) {
  const auto [op, id, base, committed] = MakeSubject();
  const uint64_t writes = WritesOf(base, op, id);
  ASSERT_GE(writes, 4u);

  const std::string work = scratch_.File("work");
  int whole = 0;
  for (uint64_t k = 1; k <= writes; ++k) {
    SCOPED_TRACE(op + " killed after write " + std::to_string(k));
    ASSERT_NO_FATAL_FAILURE(KilledCopy(base, work, op, id, k));
    // The next writer's opening leaves the killed write whole or gone,
    // whichever file it opens first: every other time the index file alone
    // (the System Control Database opens its index before its data files).
    if (k % 2 == 0) {
      const std::string index = HostPathOf(work, 2);
      ASSERT_EQ(CT_OpenFile(kProbeFile, index.c_str(), 0x102), 0);
      ASSERT_EQ(CT_CloseFile(kProbeFile), 0);
    }
    Log log = committed;
    Log done = committed;
    ASSERT_TRUE(Apply(&done, op, id));
    {
      TestDatabase* db = Open(work);
      ASSERT_NE(db, nullptr);
      ASSERT_TRUE(DB_BeginUpdate(db).ok());
      const Log found = Walk(db, kTripleIdKey);
      ASSERT_TRUE(DB_EndUpdate(db).ok());
      DB_DeleteDatabase(db);
      ASSERT_TRUE(found == log || found == done);
      if (found == done) {
        log = done;
        ++whole;
      }
    }
    // Later brackets on the same record, each committed: the record is put
    // and deleted again, then put and changed.
    RunLogged(work, &log, {"add", "delete"}, id);
    ExpectLogged(work, log);
    RunLogged(work, &log, {"add", "change"}, id);
    ExpectLogged(work, log);
  }
  // Some kills came after the write had committed.
  EXPECT_GT(whole, 0);
}

INSTANTIATE_TEST_SUITE_P(Writes, KilledBracketTest, ::testing::Values("add", "change", "delete"));

// A reader that meets the group a killed writer left (the process above,
// its database open outside any bracket, before any writer has opened it)
// sees the records and their keys as the next writer's opening leaves them,
// whole or gone, by every key. Where a file holds the group's tag, it copies
// them from the files and their journals as they stand: it neither waits
// for the group nor takes the file's lock to find out whether the writer
// lives.
TEST_P(KilledBracketTest, ReaderOfALeftGroupSeesTheCommittedStateWithoutWaiting) {
  const auto [op, id, base, committed] = MakeSubject();
  const uint64_t writes = WritesOf(base, op, id);
  ASSERT_GE(writes, 4u);
  Log done = committed;
  ASSERT_TRUE(Apply(&done, op, id));

  const std::string work = scratch_.File("work");
  fs::copy(base, work, fs::copy_options::recursive);
  const std::string files[] = {HostPathOf(work, kTripleFile), HostPathOf(work, 2)};
  int met = 0;
  for (uint64_t k = 1; k <= writes; ++k) {
    SCOPED_TRACE(op + " killed after write " + std::to_string(k));
    ASSERT_NO_FATAL_FAILURE(KilledCopy(base, work, op, id, k));
    TestDatabase* db = Open(work);
    ASSERT_NE(db, nullptr);
    // A tag left in a file, and a file whose group had cleared its tag
    // but not yet made its change count even (read under the file's lock).
    bool left = false;
    bool clearing = false;
    for (const std::string& file : files) {
      const std::vector<uint8_t> bytes = ReadAll(file);
      left = left || Le32(bytes, 36) != 0;
      clearing = clearing || (Le32(bytes, 36) == 0 && Le32(bytes, 44) % 2 != 0);
    }
    if (clearing) left = false;
    met += left ? 1 : 0;
    const uint64_t busy = ct::BusyReads();
    const Log seen = Walk(db, kTripleIdKey);
    EXPECT_EQ(Walk(db, kTripleCodeKey), seen);
    EXPECT_EQ(Walk(db, kTripleGroupKey), seen);
    if (left) {
      EXPECT_EQ(ct::BusyReads(), busy);
    }
    // What the next writer makes of it.
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    const Log settled = Walk(db, kTripleIdKey);
    ASSERT_TRUE(DB_EndUpdate(db).ok());
    DB_DeleteDatabase(db);
    EXPECT_TRUE(settled == committed || settled == done);
    EXPECT_EQ(seen, settled);
  }
  // Kills inside the joined group left its tag for the reader to meet.
  EXPECT_GT(met, 0);
}

// Records that no index entry reaches (their entries lost to damage): a
// record the check cannot key without making two records of one unique value
// is left as it is, neither keyed nor freed, and reported as a fatal entry
// (class 26): two such copies of one record (which of them is the record
// nothing tells), one whose label another record took since, one whose id
// another record holds but whose label nobody holds.
bool IsPlainTriple(const DbTable*, const DbDataFile* record) {
  const Triple t = ReadTriple(record);
  return t.id >= 1 && t.id < 100 && t.group == t.id % 3;
}

const DbCheckTableSpec kPlainTripleSpecs[] = {{NewTripleTable,
                                               {kTripleIdKey, kTripleGroupKey, kTripleCodeKey},
                                               true,
                                               false,
                                               false,
                                               IsPlainTriple}};

class UnkeyedRecordTest : public KilledBracketTest {
 protected:
  // Writes `t` into the data file only, as a record whose entries were lost.
  static uint32_t WriteUnkeyed(Database* db, const Triple& t) {
    DbDataFilePtr file(DB_NewDataFile(db, false, kTripleFile, 16));
    PutTriple(file.get(), t);
    EXPECT_TRUE(DB_WriteRecord(file.get()).ok());
    return file->position;
  }
  static void WriteKeyed(Database* db, const Triple& t) {
    DbTable* table = NewTripleTable(db, kTripleIdKey);
    DB_ResetTableRecord(table);
    PutTriple(table->record, t);
    EXPECT_TRUE(DB_WriteTableRecord(table).ok());
    DB_DeleteTable(table);
  }
  static std::vector<Triple> Plain(Database* db) {
    std::vector<Triple> found;
    DbTable* table = NewTripleTable(db, kTripleIdKey);
    const int16_t file = DB_DataFileNumber(table->record);
    for (uint32_t at = CT_NextFixedRecord(file, 0); at != 0; at = CT_NextFixedRecord(file, at)) {
      if (DB_ReadRecord(table->before, at).ok() && IsPlainTriple(table, table->before)) {
        found.push_back(ReadTriple(table->before));
      }
    }
    DB_ReleaseRecord(table->before);
    DB_DeleteTable(table);
    return found;
  }

  test::TestMessages messages_;
};

TEST_F(UnkeyedRecordTest, ARecordThatCannotBeKeyedIsLeftAndReported) {
  messages_.Texts({{0x80065, "[class %hu]\n"}, {0x800A8, "Left in "}, {0x800A9, "Record: "}});
  struct Case {
    const char* name;
    std::vector<Triple> keyed;    // written with their keys after 1 .. 12
    std::vector<Triple> unkeyed;  // written into the data file only
    size_t left;                  // class 26 entries
  };
  const Case cases[] = {
      {"two copies of one record", {}, {{13, 1, 1, 1013}, {13, 2, 1, 1013}}, 2},
      {"its label taken since", {{14, 3, 2, 1013}}, {{13, 1, 1, 1013}}, 1},
      {"its id held, its label nobody's", {{13, 3, 1, 1013}}, {{13, 1, 1, 7013}}, 1},
      {"nothing held: keyed again", {}, {{13, 1, 1, 1013}}, 0},
  };
  const std::string base = scratch_.File("base");
  MakeBase(base);
  const std::string work = scratch_.File("work");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work);
    fs::copy(base, work, fs::copy_options::recursive);
    TestDatabase* db = Open(work);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    for (const Triple& t : c.keyed) WriteKeyed(db, t);
    for (const Triple& t : c.unkeyed) WriteUnkeyed(db, t);
    const std::vector<Triple> before = Plain(db);
    ASSERT_TRUE(DB_EndUpdate(db).ok());

    Status check = RunCheck(db, [](DbCheck* k, void*) {
      return DB_CheckDatabaseTables(k, kCheckPhaseControlTables, kPlainTripleSpecs, 1);
    });
    const std::string report = ReadAttachedReport(check);
    EXPECT_EQ(CountOf(report, "[class 26]\nLeft in DBTRIPLE\nRecord: "), c.left) << report;
    EXPECT_EQ(CountOf(report, "[class 24]"), 0u) << report;
    EXPECT_EQ(STATUS_HasCode(check.get(), kDbCheckFatal), c.left != 0) << report;
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    // Nothing was freed; a record left got none of its keys.
    EXPECT_EQ(Plain(db), before);
    const Log walked = Walk(db, kTripleIdKey);
    EXPECT_EQ(Walk(db, kTripleCodeKey), walked);
    if (c.left == 0) {
      EXPECT_EQ(walked.at(13), c.unkeyed.front());
    } else {
      for (const Triple& t : c.unkeyed) {
        EXPECT_TRUE(!walked.count(t.id) || !(walked.at(t.id) == t)) << t.id;
      }
    }
    ASSERT_TRUE(DB_EndUpdate(db).ok());
    DB_DeleteDatabase(db);
  }
}

// A live record whose first byte is the free-slot mark (id 255), with the
// delete chain leading past the file's end (so whether the slot is on it
// cannot be told): a find by its key returns it, an add of its id is refused
// (its entry is not removed as dangling), and the check cuts the chain and
// leaves the record with its keys.
TEST_F(UnkeyedRecordTest, ALiveRecordBeginningWithTheFreeMarkBesideADamagedChainKeepsItsKey) {
  const std::string work = scratch_.File("work");
  MakeBase(work);
  TestDatabase* db = Open(work);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(RunTripleOp(db, "add", 255).ok());
  ASSERT_TRUE(RunTripleOp(db, "delete", 3).ok());
  ASSERT_TRUE(DB_BeginUpdate(db).ok());
  DbTable* table = NewTripleTable(db, kTripleIdKey);
  const int16_t file = DB_DataFileNumber(table->record);
  CtFileBlock* block = CT_GetFile(file);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(CT_ReadHeader(block), 0);
  const uint32_t head = block->header.delete_chain;
  ASSERT_NE(head, 0u);
  uint8_t link[4];
  StoreLe32(link, block->header.logical_end + 1 + 16 * 64);
  ASSERT_EQ(CT_ReadWriteAt(1, block, head + 1, link, sizeof link), 0);
  ASSERT_TRUE(FindTriple(table, 255).ok());
  EXPECT_EQ(ReadTriple(table->record), TripleOf(255));
  const uint32_t at = table->record->position;
  EXPECT_EQ(table->record->buffer[0], 0xFF);
  DB_DeleteTable(table);
  ASSERT_TRUE(DB_EndUpdate(db).ok());
  EXPECT_FALSE(RunTripleOp(db, "add", 255).ok()) << "the record's entry was taken as dangling";
  ASSERT_TRUE(DB_BeginUpdate(db).ok());
  ExpectAllKeys(db, TripleOf(255), at);
  ASSERT_TRUE(DB_EndUpdate(db).ok());

  Status check = RunCheck(db);
  EXPECT_EQ(Codes(check), (std::vector<StatusCode>{kDbCheckRepaired})) << ReadAttachedReport(check);
  ASSERT_TRUE(DB_BeginUpdate(db).ok());
  ExpectAllKeys(db, TripleOf(255), at);
  table = NewTripleTable(db, kTripleIdKey);
  ASSERT_TRUE(FindTriple(table, 255).ok());
  EXPECT_EQ(table->record->position, at);
  DB_DeleteTable(table);
  ASSERT_TRUE(DB_EndUpdate(db).ok());
  DB_DeleteDatabase(db);
}

// A unique entry left dangling at a deleted slot that is not the head of the
// delete chain (the record's data deleted alone, two other records deleted
// after it): an add of the same value takes the head's slot and succeeds, the
// dangling entries going.
TEST_F(UnkeyedRecordTest, AnAddOfAValueWhoseEntryDanglesAtADeletedSlotSucceeds) {
  const std::string work = scratch_.File("work");
  MakeBase(work);
  TestDatabase* db = Open(work);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(DB_BeginUpdate(db).ok());
  DbTable* table = NewTripleTable(db, kTripleIdKey);
  ASSERT_TRUE(FindTriple(table, 7).ok());
  const uint32_t dangling = table->record->position;
  ASSERT_TRUE(DB_DeleteRecord(table->record).ok());  // its entries stay
  DB_DeleteTable(table);
  ASSERT_TRUE(DB_EndUpdate(db).ok());
  // Two more deleted: the add takes the head's slot, and the dangling one
  // is still not at the head.
  ASSERT_TRUE(RunTripleOp(db, "delete", 9).ok());
  ASSERT_TRUE(RunTripleOp(db, "delete", 10).ok());
  ASSERT_TRUE(DB_BeginUpdate(db).ok());
  CtFileBlock* block = CT_GetFile(DB_EngineFileNumber(db, kTripleFile));
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(CT_ReadHeader(block), 0);
  ASSERT_NE(block->header.delete_chain, dangling);
  ASSERT_TRUE(DB_EndUpdate(db).ok());

  EXPECT_TRUE(RunTripleOp(db, "add", 7).ok());
  ASSERT_TRUE(DB_BeginUpdate(db).ok());
  table = NewTripleTable(db, kTripleIdKey);
  ASSERT_TRUE(FindTriple(table, 7).ok());
  EXPECT_EQ(ReadTriple(table->record), TripleOf(7));
  EXPECT_NE(table->record->position, dangling);
  ExpectAllKeys(db, TripleOf(7), table->record->position);
  DB_DeleteTable(table);
  ASSERT_TRUE(DB_EndUpdate(db).ok());
  DB_DeleteDatabase(db);
}

// A writer of variable-length records (records at the file's end longer than
// the file grows ahead of need, a record freed, its block taken again and
// split) killed after each single write, its journal writes among them.
// Whatever the writer left, the check's verdict agrees with a reading of the
// file's bytes as the next opening for writing leaves them: clean exactly
// when the reading finds nothing out of step, repaired otherwise (never a
// fatal entry); afterwards the reading finds nothing, a second check is clean
// and every record committed before is there with its bytes. With the undo
// journal the killed group is undone and the reading finds nothing; the same
// kill with the journal lost (a writer that kept none) leaves the file as
// written, short ends and unlisted free space for the check to settle.
class VarFileCrashTest : public DbTest {
 protected:
  static constexpr int16_t kVarFile = 5;
  static constexpr uint16_t kLong = 1108;

  std::string VarPath(const std::string& dir) {
    Status status;
    TestDatabase* db = NewTestDatabase(dir, "1.0a", &status);
    EXPECT_NE(db, nullptr);
    std::string host;
    for (DatabaseFile** f = db->files; *f != nullptr; ++f) {
      if ((*f)->def->relative_number != kVarFile) continue;
      char text[1024];
      EXPECT_TRUE(platform::ToHostPath(DB_FilePathText(*f, text, sizeof(text)), &host));
    }
    DB_DeleteDatabase(db);
    return host;
  }

  static constexpr int16_t kProbeFile = 120;  // an engine file number the database leaves free

  // The check's verdict on the killed writer's files in `work` agrees with
  // `found`; afterwards the reading finds nothing, a second check is clean
  // and the committed records are there (the freed one free or reused).
  void VerifyCheck(const std::string& work, const std::string& var,
                   const std::vector<std::string>& found,
                   const std::map<uint32_t, uint8_t>& committed, uint32_t freed) {
    Status status;
    TestDatabase* db = NewTestDatabase(work, "1.0a", &status);
    ASSERT_NE(db, nullptr);
    Status first = RunCheck(db);
    EXPECT_EQ(Codes(first), (std::vector<StatusCode>{found.empty() ? kDbCheckClean
                                                                   : kDbCheckRepaired}))
        << (found.empty() ? "" : found.front());
    EXPECT_EQ(ProblemsOf(var), std::vector<std::string>{});
    EXPECT_EQ(Codes(RunCheck(db)), (std::vector<StatusCode>{kDbCheckClean}));
    if (!DB_OpenDatabase(db).ok()) {
      ADD_FAILURE() << "the database does not open";
      DB_DeleteDatabase(db);
      return;
    }
    for (auto [position, fill] : committed) {
      DbDataFilePtr file(DB_NewDataFile(db, true, kVarFile, kLong));
      Status read = DB_ReadRecord(file.get(), position);
      // The freed record's block may be free or hold the 300-byte record.
      if (position == freed && (read || file->length == 300)) continue;
      EXPECT_TRUE(read.ok()) << "record at " << position << " lost";
      if (!read.ok()) continue;
      EXPECT_EQ(file->length, kLong);
      EXPECT_EQ(std::count(file->buffer, file->buffer + kLong, fill), kLong) << position;
    }
    DB_DeleteDatabase(db);
  }

  Status RunCheck(Database* db) {
    DbCheck* check = DB_NewCheck(0, db, nullptr);
    Status status = DB_OpenCheckReport(check);
    if (!status) status = DB_RunCheck(check);
    DB_DeleteCheck(check);
    return status;
  }
};

uint32_t Le32At(const std::string& path, size_t at) {
  const std::vector<uint8_t> bytes = ReadAll(path);
  return bytes.size() < at + 4 ? 0 : LoadLe32(bytes.data() + at);
}

TEST_F(VarFileCrashTest, VerdictAgreesWithTheFilesBytesAfterEveryWrite) {
  const std::string base = scratch_.File("base");
  std::map<uint32_t, uint8_t> committed;  // position, fill
  {
    Status status;
    TestDatabase* db = NewTestDatabase(base, "1.0a", &status);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(DB_CreateDatabase(db).ok());
    for (uint8_t n = 1; n <= 4; ++n) {
      DbDataFilePtr file(DB_NewDataFile(db, true, kVarFile, kLong));
      std::memset(file->buffer, n, kLong);
      file->length = kLong;
      ASSERT_TRUE(DB_WriteRecord(file.get()).ok());
      committed[file->position] = n;
    }
    ASSERT_TRUE(DB_EndUpdate(db).ok());
    DB_DeleteDatabase(db);
  }
  const uint32_t freed = std::next(committed.begin())->first;
  const std::string freed_text = std::to_string(freed);

  // Every K up to the child's number of writes ends it early; the first
  // that does not has let it finish.
  const std::string work = scratch_.File("work");
  const std::string probe = scratch_.File("probe");
  const std::string var = VarPath(work);
  const std::string probe_var = VarPath(probe);
  uint64_t kills = 0;
  uint64_t out_of_step = 0;  // kills whose file the check has to repair
  uint64_t damaged = 0;      // kills whose lost journal leaves the file damaged
  for (uint64_t k = 1; k < 1000; ++k) {
    fs::remove_all(work);
    fs::copy(base, work, fs::copy_options::recursive);
    const int code = RunWithFailpoint("db_check_var_child", {work, freed_text}, k);
    if (code == 0) break;  // the child's run has fewer writes
    ASSERT_EQ(code, platform::kEngineFailpointExitCode) << k;
    ++kills;
    const std::string killed = scratch_.File("killed");
    fs::remove_all(killed);
    fs::copy(work, killed, fs::copy_options::recursive);
    for (const bool journal : {true, false}) {
      SCOPED_TRACE("killed after write " + std::to_string(k) +
                   (journal ? ", journal kept" : ", journal lost"));
      fs::remove_all(work);
      fs::copy(killed, work, fs::copy_options::recursive);
      if (!journal) {
        std::vector<fs::path> journals;
        for (const auto& entry : fs::recursive_directory_iterator(work)) {
          if (entry.path().string().ends_with(kCtUndoJournalSuffix)) journals.push_back(entry);
        }
        ASSERT_FALSE(journals.empty()) << "no journal beside the files";
        for (const fs::path& path : journals) fs::remove(path);
      }
      // The reading is made on a copy that an opening for writing has seen,
      // as the check's own opening sees the file.
      fs::remove_all(probe);
      fs::copy(work, probe, fs::copy_options::recursive);
      if (!journal && Le32At(var, 36) != 0) {
        // A group left with its journal lost cannot be undone: the opening
        // refuses the file as damaged, nothing of it changes, and the check
        // names the file and its journal in a class of its own.
        const std::vector<uint8_t> left = ReadAll(var);
        EXPECT_EQ(CT_OpenFile(kProbeFile, probe_var.c_str(), 0x106), kCtJournalDamaged);
        Status status;
        TestDatabase* db = NewTestDatabase(work, "1.0a", &status);
        ASSERT_NE(db, nullptr);
        const Status verdict = RunCheck(db);
        EXPECT_TRUE(STATUS_HasCode(verdict.get(), kDbJournalDamaged));
        EXPECT_TRUE(STATUS_HasCode(verdict.get(), kDbCheckFatal));
        DB_DeleteDatabase(db);
        EXPECT_TRUE(ReadAll(var) == left) << "a lost journal's group was changed";
        ++damaged;
        continue;
      }
      ASSERT_EQ(CT_OpenFile(kProbeFile, probe_var.c_str(), 0x106), 0);
      ASSERT_EQ(CT_CloseFile(kProbeFile), 0);
      const std::vector<std::string> found = ProblemsOf(probe_var);
      if (!found.empty()) ++out_of_step;
      if (journal) {
        EXPECT_EQ(found, std::vector<std::string>{}) << "the killed group stays";
      }
      VerifyCheck(work, var, found, committed, freed);
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  EXPECT_GE(kills, 6u) << "the child's run has too few writes";
  // A lost journal no longer leaves a group half undone for the check to
  // repair: it leaves the file damaged, named with its journal.
  EXPECT_EQ(out_of_step, 0u) << "a kill left the check something to repair";
  EXPECT_GE(damaged, 2u) << "no kill left a group with its journal";
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// A writer held inside its joined group, all its writes made (before the
// leader's commit, and again once the leader has committed but not its
// followers): a reader of the database beside it sees the records by every
// key as they were before the write, then as it made them, without waiting
// for the writer's group nor taking a file's lock. When a read waits all the
// same, the writer is let go after a minute, so that the wait shows as a
// failure rather than a hang.
TEST_P(KilledBracketTest, ReaderBesideAWriterHeldInItsGroupDoesNotWaitForIt) {
  const auto [op, id, base, committed] = MakeSubject();
  Log done = committed;
  ASSERT_TRUE(Apply(&done, op, id));

  const struct {
    const char* point;
    const Log& seen;
  } cases[] = {{"engine-joint-commit", committed}, {"engine-joint-led", done}};
  for (const auto& c : cases) {
    SCOPED_TRACE(op + " held at " + c.point);
    const std::string work = scratch_.File("work");
    fs::remove_all(work);
    fs::copy(base, work, fs::copy_options::recursive);
    const std::string pause_dir = scratch_.File(std::string("pauses-") + c.point);
    PausePoints pauses(pause_dir, {c.point});
    ChildOptions options;
    options.env = {pauses.Setting()};
    ChildProcess writer({TestProgram("db_check_child"), work, op, std::to_string(id)}, options);
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(pauses.Reached(c.point));

    std::mutex mutex;
    std::condition_variable read_done;
    bool finished = false;
    bool let_go = false;
    std::thread guard([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!read_done.wait_for(lock, std::chrono::minutes(1), [&] { return finished; })) {
        let_go = true;
        pauses.Go(c.point);
      }
    });
    TestDatabase* db = Open(work);
    const uint64_t busy = ct::BusyReads();
    Log by_id, by_code, by_group;
    if (db != nullptr) {
      by_id = Walk(db, kTripleIdKey);
      by_code = Walk(db, kTripleCodeKey);
      by_group = Walk(db, kTripleGroupKey);
    }
    const uint64_t waited = ct::BusyReads() - busy;
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    read_done.notify_one();
    guard.join();
    if (!let_go) pauses.Go(c.point);
    EXPECT_EQ(writer.Wait(), 0);
    ASSERT_NE(db, nullptr);
    DB_DeleteDatabase(db);
    EXPECT_FALSE(let_go);
    EXPECT_EQ(waited, 0u);
    EXPECT_EQ(by_id, c.seen);
    EXPECT_EQ(by_code, c.seen);
    EXPECT_EQ(by_group, c.seen);
  }
}

}  // namespace
}  // namespace orv::test
