// Record tables: searches, walks, writes, deletes, filters and the repair of
// index entries whose record has gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_cache.h"
#include "engine/ct_data_files.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "tests/database/core/db_item_table.h"

namespace orv {
namespace {

using test::Codes;
using test::Item;
using Chain = std::vector<StatusCode>;

StatusCode Ct(uint16_t n) { return DB_EngineStatusCode(n); }

class Tables : public test::ItemTableTest {
 protected:
  // Items 10, 20, 30 in groups 7, 5, 7 at 144, 160, 176.
  void AddThree() {
    ASSERT_EQ(Add({10, 1, 7, 0}), 144u);
    ASSERT_EQ(Add({20, 2, 5, 0}), 160u);
    ASSERT_EQ(Add({30, 3, 7, 0}), 176u);
  }
  // Deletes the data record behind the table's back, leaving its keys.
  void DeleteDataOnly(uint32_t position) {
    ASSERT_EQ(CT_DeleteFixedRecord(EngineFile(test::kItemFile), position), 0);
  }
  // Position of the unique index's entry for the id, 0 when there is none.
  uint32_t IdPosition(uint32_t id) {
    DbKeyPtr key(DB_NewKey(db_, test::kIdKey, 4, true, false));
    StoreBe32(key->value, id);
    return DB_FindKey(key.get()).ok() ? key->position : 0;
  }
  // Ids along the group key.
  std::vector<uint32_t> WalkGroups() {
    int16_t was = DB_SelectKey(table_, test::kGroupKey);
    std::vector<uint32_t> ids = Walk();
    DB_SelectKey(table_, was);
    return ids;
  }
};

using V = std::vector<uint32_t>;

TEST_F(Tables, ExactSearchReadsTheRecordOrLeavesTheTableAsItWas) {
  AddThree();
  ASSERT_TRUE(Find(20).ok());
  EXPECT_EQ(test::ReadItem(table_->record).payload, 2u);
  EXPECT_EQ(table_->record->position, 160u);
  EXPECT_EQ(table_->before->has_record, 1u);
  EXPECT_EQ(DB_RecordsDiffer(table_->before, table_->record), 0);
  EXPECT_EQ(table_->current_key->in_index, 1u);

  Status missing = Find(25);
  EXPECT_EQ(missing.code(), kDbNotFound);
  EXPECT_EQ(test::ReadItem(table_->record).id, 25u);  // the caller's value stays
  EXPECT_EQ(test::ReadItem(table_->before).id, 20u);
  EXPECT_TRUE(log_.chains.empty());
}

TEST_F(Tables, WalksFollowTheCurrentKeyInEitherDirection) {
  AddThree();
  EXPECT_EQ(Walk(), (V{10, 20, 30}));
  EXPECT_EQ(WalkGroups(), (V{20, 10, 30}));  // group 5, then group 7 by position
  table_->direction = 1;
  EXPECT_EQ(Walk(), (V{30, 20, 10}));
  EXPECT_EQ(WalkGroups(), (V{30, 10, 20}));
  // The walk leaves the key that was current.
  EXPECT_EQ(table_->current_key->file_number, test::kIdKey);
}

TEST_F(Tables, WalkingAnEmptyTableIsSuccessWithoutACall) {
  int calls = 0;
  Status status = DB_ForEachRecord(table_, 0, nullptr, [&](DbTable*, uint32_t*) -> Status {
    ++calls;
    return nullptr;
  });
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(calls, 0);
}

TEST_F(Tables, WalkFromTheWorkingRecordStartsAtItsValueOrTheNextOne) {
  AddThree();
  struct Case {
    uint32_t start;
    uint8_t direction;
    V expected;
  };
  for (const Case& c : {Case{15, 0, {20, 30}}, Case{15, 1, {10}}, Case{20, 0, {20, 30}},
                        Case{20, 1, {20, 10}}, Case{35, 0, {}}, Case{5, 1, {}}}) {
    table_->direction = c.direction;
    DB_ResetTableRecord(table_);
    test::PutItem(table_->record, {c.start, 0, 0, 0});
    EXPECT_EQ(Walk(2), c.expected) << c.start << " direction " << int{c.direction};
  }
}

TEST_F(Tables, CallbackStatusEndsTheWalkAndIsReturnedEvenDb1) {
  AddThree();
  std::vector<uint32_t> seen;
  Status status = DB_ForEachRecord(table_, 0, nullptr, [&](DbTable* t, uint32_t* stop) -> Status {
    EXPECT_EQ(stop, nullptr);  // modes 0 and 2 keep their stop flag
    seen.push_back(test::ReadItem(t->record).id);
    if (seen.size() < 2) return nullptr;
    return STATUS_New(kDbNotFound, nullptr, "");
  });
  EXPECT_EQ(status.code(), kDbNotFound);
  EXPECT_EQ(seen, (V{10, 20}));

  // Mode 1: the caller's stop flag ends the walk with success.
  uint32_t stop = 99;
  seen.clear();
  status = DB_ForEachRecord(table_, 1, &stop, [&](DbTable* t, uint32_t* flag) -> Status {
    EXPECT_EQ(flag, &stop);
    seen.push_back(test::ReadItem(t->record).id);
    if (seen.size() == 2) *flag = 1;
    return nullptr;
  });
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(seen, (V{10, 20}));

  // The counting callback.
  uint32_t count = 0;
  EXPECT_TRUE(DB_ForEachRecord(table_, 0, DB_CountRecordCallback, nullptr, &count).ok());
  EXPECT_EQ(count, 3u);
}

TEST_F(Tables, CallbackThatWritesOrDeletesItsRecordDoesNotDisturbTheWalk) {
  AddThree();
  ASSERT_EQ(Add({40, 4, 7, 0}), 192u);
  std::vector<uint32_t> seen;
  Status status = DB_ForEachRecord(table_, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
    Item item = test::ReadItem(t->record);
    seen.push_back(item.id);
    if (item.id == 10 || item.id == 30) {
      item.payload += 100;
      test::PutItem(t->record, item);
      return DB_WriteTableRecord(t);
    }
    if (item.id == 20) return DB_DeleteTableRecord(t);
    // Another search on the same table in the middle of the walk.
    test::PutItem(t->record, {10, 0, 0, 0});
    return DB_FindRecord(t, DB_FindKey, nullptr);
  });
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(seen, (V{10, 20, 30, 40}));
  EXPECT_EQ(Walk(), (V{10, 30, 40}));
  ASSERT_TRUE(Find(30).ok());
  EXPECT_EQ(test::ReadItem(table_->record).payload, 103u);
  EXPECT_EQ(IdPosition(20), 0u);
  EXPECT_EQ(WalkGroups(), (V{10, 30, 40}));
  EXPECT_TRUE(log_.chains.empty());
}

TEST_F(Tables, DanglingKeyIsRemovedWhenAnExactSearchMeetsIt) {
  AddThree();
  DeleteDataOnly(160);
  Status status = Find(20);
  EXPECT_EQ(status.code(), kDbNotFound);
  EXPECT_EQ(table_->record->has_record, 0u);
  ASSERT_EQ(log_.chains.size(), 1u);
  // The slot is on the delete chain: CT-32, DB-13 naming it, then DB-61.
  EXPECT_EQ(log_.chains[0], (Chain{Ct(kCtAlreadyDeleted), kDbRecordReadFailed,
                                   kDbDanglingKeyRemoved}));
  EXPECT_EQ(IdPosition(20), 0u);
  // Found once, healed once.
  EXPECT_EQ(Find(20).code(), kDbNotFound);
  EXPECT_EQ(log_.chains.size(), 1u);
}

TEST_F(Tables, DanglingKeyMetWhileSteppingIsRemovedAndTheNextRecordReturned) {
  AddThree();
  DeleteDataOnly(160);
  EXPECT_EQ(Walk(), (V{10, 30}));
  EXPECT_EQ(log_.chains.size(), 1u);
  // The group entry of the gone record survives the group's deleted slot
  // bytes (the group field lies past the chain link) and heals too.
  EXPECT_EQ(WalkGroups(), (V{10, 30}));
  ASSERT_EQ(log_.chains.size(), 2u);
  EXPECT_EQ(log_.chains[1].back(), kDbDanglingKeyRemoved);
  EXPECT_EQ(WalkGroups(), (V{10, 30}));
  EXPECT_EQ(log_.chains.size(), 2u);

  // Backwards too.
  DeleteDataOnly(176);
  table_->direction = 1;
  EXPECT_EQ(Walk(), (V{10}));
  EXPECT_EQ(log_.chains.size(), 3u);
}

TEST_F(Tables, KeyLeadingToASlotNowHoldingAnotherRecordIsDangling) {
  AddThree();
  DeleteDataOnly(160);
  ASSERT_EQ(Add({40, 4, 9, 0}), 160u);  // the slot is reused
  EXPECT_EQ(Find(20).code(), kDbNotFound);
  ASSERT_EQ(log_.chains.size(), 1u);
  EXPECT_EQ(log_.chains[0], (Chain{kDbRecordReadFailed, kDbDanglingKeyRemoved}));
  EXPECT_EQ(Walk(), (V{10, 30, 40}));
}

TEST_F(Tables, AddingOverADanglingUniqueValueRemovesItAndSucceeds) {
  AddThree();
  DeleteDataOnly(160);
  ASSERT_EQ(Add({40, 4, 9, 0}), 160u);
  Status status;
  uint32_t position = Add({20, 22, 5, 0}, &status);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(position, 192u);
  ASSERT_EQ(log_.chains.size(), 1u);
  EXPECT_EQ(log_.chains[0], Chain{kDbDanglingKeyRemoved});
  EXPECT_EQ(IdPosition(20), 192u);
  EXPECT_EQ(Walk(), (V{10, 20, 30, 40}));
}

TEST_F(Tables, AddingIntoTheSlotAStaleEntryAlreadyLeadsToSucceeds) {
  AddThree();
  DeleteDataOnly(160);
  // The same item again lands in its old slot, where its old entries lead.
  Status status;
  EXPECT_EQ(Add({20, 2, 5, 0}, &status), 160u);
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(Walk(), (V{10, 20, 30}));
  EXPECT_EQ(WalkGroups(), (V{20, 10, 30}));
  EXPECT_TRUE(log_.chains.empty());
}

TEST_F(Tables, ReadFailureIsPassedOnAndNeverRemovesTheIndexEntry) {
  AddThree();
  const int fd = CT_GetFile(EngineFile(test::kItemFile))->handle;
  const int saved = ::dup(fd);
  const int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(saved, 0);
  ASSERT_GE(empty, 0);
  ASSERT_EQ(::dup2(empty, fd), fd);  // every read of the data file now comes up short
  // Inside the bracket the engine keeps the bytes it read; let the reads
  // reach the file again.
  ct::CacheDropAll();

  Status status = Find(20);
  // The read's failure, then the damaged file named.
  EXPECT_EQ(Codes(status), (Chain{Ct(kCtReadFailed), kDbRecordReadFailed, kDbFileDamaged}));
  EXPECT_EQ(table_->record->has_record, 0u);
  Status walk = DB_ForEachRecord(table_, 0, DB_CountRecordCallback, nullptr, nullptr);
  EXPECT_EQ(walk.code(), Ct(kCtReadFailed));

  ASSERT_EQ(::dup2(saved, fd), fd);
  ::close(saved);
  ::close(empty);
  EXPECT_TRUE(log_.chains.empty());
  EXPECT_EQ(IdPosition(20), 160u);
  EXPECT_EQ(Walk(), (V{10, 20, 30}));
}

TEST_F(Tables, DanglingKeyInAnIndexThatCannotBeWrittenIsSteppedPast) {
  AddThree();
  DeleteDataOnly(160);
  ASSERT_TRUE(DB_EndUpdate(db_).ok());  // the files are read-only again
  EXPECT_EQ(Find(20).code(), kDbNotFound);
  EXPECT_EQ(Walk(), (V{10, 30}));
  table_->direction = 1;
  EXPECT_EQ(Walk(), (V{30, 10}));
  EXPECT_TRUE(log_.chains.empty());
  EXPECT_EQ(IdPosition(20), 160u);  // nothing was removed
}

// An entry whose record builds another value, and has no entry of its own
// for it, is the record's entry with a damaged value: in the update it is
// replaced by the record's value (DB-62), never removed as dangling; outside
// any update the search steps past it and changes nothing.
TEST_F(Tables, AnEntryOfARecordWithoutItsOwnIsReplacedInTheUpdateOnly) {
  AddThree();
  uint8_t value[4];
  StoreBe32(value, 20);
  ASSERT_EQ(CT_DeleteKey(EngineFile(test::kIdKey), value, 160), 0);
  StoreBe32(value, 25);
  ASSERT_EQ(CT_AddKey(EngineFile(test::kIdKey), value, 160), 0);  // 25 leads to item 20

  ASSERT_TRUE(DB_EndUpdate(db_).ok());
  EXPECT_EQ(Find(25).code(), kDbNotFound);
  EXPECT_EQ(Walk(), (V{10, 30}));
  EXPECT_TRUE(log_.chains.empty());
  EXPECT_EQ(IdPosition(25), 160u);

  // The walk goes on after the damaged value; the record's own lies behind.
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  EXPECT_EQ(Walk(), (V{10, 30}));
  ASSERT_EQ(log_.chains.size(), 1u);
  EXPECT_EQ(log_.chains[0], Chain{kDbKeyEntryReplaced});
  EXPECT_EQ(IdPosition(25), 0u);
  EXPECT_EQ(IdPosition(20), 160u);
  EXPECT_EQ(Walk(), (V{10, 20, 30}));
  EXPECT_EQ(log_.chains.size(), 1u);
}

// A search that hands back, once, an entry that an update made since removed
// with its record (as another process's update does between a reader's search
// and its read): item 20 at 160. Later calls search the index as it is.
int g_stale_calls = 0;
Status StaleEntryOf20(DBKEY* key) {
  if (g_stale_calls++ > 0) return DB_FindKey(key);
  StoreBe32(key->value, 20);
  key->position = 160;
  key->in_index = 1;
  return nullptr;
}

TEST_F(Tables, AnEntryAlreadyRemovedIsSteppedPastWithoutAReport) {
  AddThree();
  ASSERT_TRUE(Find(20).ok());
  ASSERT_TRUE(DB_DeleteTableRecord(table_).ok());
  ASSERT_EQ(IdPosition(20), 0u);
  for (bool in_update : {true, false}) {
    SCOPED_TRACE(in_update ? "in the update" : "outside any update");
    if (!in_update) {
      ASSERT_TRUE(DB_EndUpdate(db_).ok());
    }
    g_stale_calls = 0;
    EXPECT_EQ(DB_FindRecord(table_, StaleEntryOf20, nullptr).code(), kDbNotFound);
    g_stale_calls = 0;
    ASSERT_TRUE(DB_FindRecord(table_, StaleEntryOf20, DB_NextKey).ok());
    EXPECT_EQ(test::ReadItem(table_->record).id, 30u);
    EXPECT_TRUE(log_.chains.empty()) << "a removal that was not made is reported";
  }
}

std::vector<std::string> g_filter_calls;
bool Named(DbTable*, const uint8_t* argument) {
  g_filter_calls.emplace_back(reinterpret_cast<const char*>(argument));
  return true;
}
bool NotGroup(DbTable* table, const uint8_t* argument) {
  uint32_t group;
  std::memcpy(&group, argument, sizeof(group));
  return test::ReadItem(table->record).group != group;
}

TEST_F(Tables, FiltersRunByPriorityAndEqualPrioritiesAfterTheHeadNewestFirst) {
  struct Case {
    std::vector<std::pair<uint8_t, std::string>> added;
    std::vector<std::string> order;
  };
  for (const Case& c : {Case{{{10, "first 10"}, {20, "20"}, {10, "second 10"}},
                             {"20", "second 10", "first 10"}},
                        Case{{{10, "a"}, {10, "b"}}, {"a", "b"}},
                        Case{{{5, "5"}, {30, "30"}, {20, "20"}, {20, "20b"}},
                             {"30", "20b", "20", "5"}}}) {
    DB_ClearFilters(table_);
    for (auto& [priority, name] : c.added) {
      DB_AddFilter(table_, DB_NewFilter(priority, Named, name.c_str(),
                                        static_cast<uint16_t>(name.size() + 1)));
    }
    g_filter_calls.clear();
    EXPECT_TRUE(DB_PassesFilters(table_));
    EXPECT_EQ(g_filter_calls, c.order);
    // A cloned list keeps the order.
    DbFilter* clone = DB_CloneFilters(table_->filters);
    DbFilter* original = table_->filters;
    table_->filters = clone;
    g_filter_calls.clear();
    EXPECT_TRUE(DB_PassesFilters(table_));
    EXPECT_EQ(g_filter_calls, c.order);
    DB_ClearFilters(table_);
    table_->filters = original;
  }
  DB_ClearFilters(table_);
  EXPECT_TRUE(DB_PassesFilters(table_));  // an empty list passes
}

TEST_F(Tables, FilteredRecordsAreSkippedByWalksAndRefusedByExactSearch) {
  AddThree();
  uint32_t hidden = 5;
  DB_AddFilter(table_, DB_NewFilter(10, NotGroup, &hidden, sizeof(hidden)));
  EXPECT_EQ(Walk(), (V{10, 30}));
  EXPECT_EQ(Find(20).code(), kDbNotFound);
  EXPECT_EQ(test::ReadItem(table_->record).id, 20u);  // the rejected record is held
  EXPECT_TRUE(log_.chains.empty());
}

TEST_F(Tables, SelectKeyReturnsThePreviousNumberAndAnUnknownNumberIsFatal) {
  EXPECT_EQ(DB_SelectKey(table_, test::kIdKey), test::kIdKey);
  EXPECT_EQ(DB_SelectKey(table_, test::kGroupKey), test::kIdKey);
  EXPECT_EQ(table_->current_key->file_number, test::kGroupKey);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DB_SelectKey(table_, 99), [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) != 0; },
              "");
}

TEST_F(Tables, FailedAddIsTakenOutWithItsKeys) {
  AddThree();
  Status status;
  EXPECT_EQ(Add({20, 9, 8, 0}, &status), 0u);
  EXPECT_EQ(Codes(status), (Chain{Ct(kCtKeyExists), kDbKeyAddFailed}));
  EXPECT_EQ(table_->record->has_record, 0u);
  EXPECT_EQ(WalkGroups(), (V{20, 10, 30}));
  EXPECT_EQ(Walk(), (V{10, 20, 30}));
  ASSERT_TRUE(Find(20).ok());
  EXPECT_EQ(test::ReadItem(table_->record).payload, 2u);
  // The slot went back to the delete chain: the next record takes it.
  EXPECT_EQ(Add({50, 5, 5, 0}), 192u);
  EXPECT_TRUE(log_.chains.empty());
}

TEST_F(Tables, FailedUpdateOfAnExistingRecordRestoresItAndItsEntries) {
  // Group first, so that the group entry has moved when the id fails.
  DB_DeleteTable(table_);
  table_ = test::NewItemTable(db_, test::kIdKey, true);
  table_->error_callback = test::ReportLog::Record;
  table_->error_argument = &log_;
  AddThree();
  ASSERT_TRUE(Find(10).ok());
  test::PutItem(table_->record, {30, 111, 9, 0});
  Status status = DB_WriteTableRecord(table_);
  EXPECT_EQ(Codes(status), (Chain{Ct(kCtKeyExists), kDbKeyAddFailed}));

  EXPECT_EQ(IdPosition(10), 144u);
  EXPECT_EQ(IdPosition(30), 176u);
  EXPECT_EQ(WalkGroups(), (V{20, 10, 30}));  // 10 is in group 7 again, not 9
  ASSERT_TRUE(Find(10).ok());
  Item item = test::ReadItem(table_->record);
  EXPECT_EQ(item.payload, 1u);
  EXPECT_EQ(item.group, 7u);
  EXPECT_TRUE(log_.chains.empty());
}

TEST_F(Tables, UpdateMovesChangedKeysOnly) {
  AddThree();
  ASSERT_TRUE(Find(10).ok());
  test::PutItem(table_->record, {15, 1, 3, 0});
  ASSERT_TRUE(DB_WriteTableRecord(table_).ok());
  EXPECT_EQ(DB_RecordsDiffer(table_->before, table_->record), 0);
  EXPECT_EQ(IdPosition(10), 0u);
  EXPECT_EQ(IdPosition(15), 144u);
  EXPECT_EQ(Walk(), (V{15, 20, 30}));
  EXPECT_EQ(WalkGroups(), (V{15, 20, 30}));
}

TEST_F(Tables, DeleteFindsTheRecordAgainWhenNeededAndNothingIsNoError) {
  AddThree();
  ASSERT_TRUE(Find(20).ok());
  ASSERT_TRUE(DB_DeleteTableRecord(table_).ok());
  EXPECT_EQ(table_->record->has_record, 0u);
  EXPECT_EQ(table_->before->has_record, 0u);
  EXPECT_EQ(IdPosition(20), 0u);
  EXPECT_EQ(WalkGroups(), (V{10, 30}));
  // Again: nothing to delete.
  test::PutItem(table_->record, {20, 0, 0, 0});
  EXPECT_TRUE(DB_DeleteTableRecord(table_).ok());
  // A working record that differs from the before image is found first.
  ASSERT_TRUE(Find(10).ok());
  test::PutItem(table_->record, {30, 0, 0, 0});
  ASSERT_TRUE(DB_DeleteTableRecord(table_).ok());
  EXPECT_EQ(IdPosition(30), 0u);
  // The working record keeps its contents: a write adds it again.
  EXPECT_EQ(test::ReadItem(table_->record).id, 30u);
  ASSERT_TRUE(DB_WriteTableRecord(table_).ok());
  EXPECT_EQ(Walk(), (V{10, 30}));
  EXPECT_TRUE(log_.chains.empty());
}

TEST_F(Tables, CloneHasItsOwnKeysRecordsAndFiltersButNoErrorCallback) {
  AddThree();
  DB_SelectKey(table_, test::kGroupKey);
  uint32_t hidden = 5;
  DB_AddFilter(table_, DB_NewFilter(10, NotGroup, &hidden, sizeof(hidden)));
  ASSERT_TRUE(Find(30).ok());
  DbTable* clone = DB_CloneTable(table_);
  EXPECT_EQ(clone->current_key->file_number, test::kIdKey);
  EXPECT_NE(clone->current_key, table_->current_key);
  EXPECT_EQ(clone->error_callback, nullptr);
  EXPECT_EQ(test::ReadItem(clone->record).id, 30u);
  EXPECT_EQ(clone->before->has_record, 1u);
  DB_SelectKey(clone, test::kGroupKey);
  std::vector<uint32_t> seen;
  EXPECT_TRUE(DB_ForEachRecord(clone, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
                seen.push_back(test::ReadItem(t->record).id);
                return nullptr;
              }).ok());
  EXPECT_EQ(seen, (V{10, 30}));
  DB_DeleteTable(clone);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST_F(Tables, LiveRecordBeginningWithTheFreeSlotMarkIsNoDanglingKey) {
  AddThree();
  ASSERT_EQ(Add({0xFF, 4, 7, 0}), 192u);  // first byte 0xFF, as a deleted slot's
  ASSERT_TRUE(Find(0xFF).ok());
  EXPECT_EQ(Walk(), (V{10, 20, 30, 0xFF}));
  EXPECT_EQ(WalkGroups(), (V{20, 10, 30, 0xFF}));
  EXPECT_TRUE(log_.chains.empty());
}

}  // namespace
}  // namespace orv
