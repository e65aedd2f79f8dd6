// A table writer killed after each single write of a three-key table write
// (a real child process ended by the write failpoint): the reopened database
// walks by every key without a fatal error, every key resolves or heals, the
// records committed before survive, and the database check repairs what is
// left (never a fatal entry), after which a second check finds nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/ct_btree.h"
#include "database/check/db_check.h"
#include "platform/engine_file.h"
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

  Status RunCheck(Database* db) {
    DbCheck* check = DB_NewCheck(0, db, nullptr);
    check->tables = CheckTables;
    Status status = DB_OpenCheckReport(check);
    if (!status) status = DB_RunCheck(check);
    DB_DeleteCheck(check);
    return status;
  }

  void Verify(const std::string& dir, const std::string& op) {
    TestDatabase* db = Open(dir);
    ASSERT_NE(db, nullptr);
    // Walks by every key before any repair by the check.
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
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

  // The writes of the child's whole run, counted in this process on a copy.
  const std::string probe = scratch_.File("probe");
  fs::copy(base, probe, fs::copy_options::recursive);
  const uint64_t before = platform::EngineWriteCount();
  {
    TestDatabase* db = Open(probe);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(RunTripleOp(db, op, SubjectOf(op)).ok());
    DB_DeleteDatabase(db);
  }
  const uint64_t writes = platform::EngineWriteCount() - before;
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

}  // namespace
}  // namespace orv::test
