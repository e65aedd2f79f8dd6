// Named records: the fixed hash and probe sequence, finding and inserting by
// name through collisions, reuse of unused slots, the case rule and the
// filter that hides unused records.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/database/history/path_table_fixture.h"

namespace orv::test {
namespace {

constexpr uint32_t kP = 4294967291u;

// Every value worked out from h = h * 5 + byte (mod 2^32), slot = h mod P
// (0 -> 1), next = 2s mod 2^32, minus P when above P.
struct HashCase {
  const char* name;
  uint32_t slots[4];  // first slot, then three probes
};
const HashCase kHashCases[] = {
    // 97 -> 97*5+98 = 583 -> 583*5+99 = 3014
    {"abc", {3014, 6028, 12056, 24112}},
    {"\\", {92, 184, 368, 736}},
    // 92*5+65 = 525
    {"\\A", {525, 1050, 2100, 4200}},
    // 525*5+66 = 2691; and 92*5+66 = 526, 526*5+61 = 2691
    {"\\AB", {2691, 5382, 10764, 21528}},
    {"\\B=", {2691, 5382, 10764, 21528}},
    // h wraps past 2^32 several times; 2303901416 * 2 = 4607802832, which
    // loses its carry: 312835536 (true doubling mod P would give 312835541).
    {"ABCDEFGHIJKLMNOP", {2303901416u, 312835536u, 625671072u, 1251342144u}},
    // 2658931062 * 2 = 5317862124 -> 1022894828 without the carry.
    {"\\DIR1\\DIR2\\DIR3", {1329465531u, 2658931062u, 1022894828u, 2045789656u}},
    // An empty name hashes to 0, which becomes slot 1.
    {"", {1, 2, 4, 8}},
};

TEST(NamedHashTest, SlotsAndProbesFollowTheFixedArithmetic) {
  for (const HashCase& c : kHashCases) {
    SCOPED_TRACE(c.name);
    DbProbeState state{};
    EXPECT_EQ(DB_HashName(&state, c.name, 0, 0, kP), c.slots[0]);
    EXPECT_EQ(state.current, c.slots[0]);
    EXPECT_EQ(state.first, c.slots[0]);
    EXPECT_EQ(state.table_size, kP);
    EXPECT_EQ(state.probes, 0u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(DB_NextProbe(&state), c.slots[i]);
    EXPECT_EQ(state.probes, 3u);
    EXPECT_EQ(state.first, c.slots[0]);
    // The case flag does not change the hash.
    DbProbeState other{};
    EXPECT_EQ(DB_HashName(&other, c.name, 1, 0, kP), c.slots[0]);
  }
}

TEST(NamedHashTest, DoublingDropsTheCarryAndSubtractsTheSizeOnce) {
  struct {
    uint32_t from, to;
  } const steps[] = {
      {0x80000001u, 2u},           // 0x100000002 -> 2 (mod P it would be 7)
      {0x7FFFFFFEu, 1u},           // 0xFFFFFFFC > P -> 1
      {0x7FFFFFFFu, 3u},           // 0xFFFFFFFE > P -> 3
      {0x7FFFFFFDu, 0xFFFFFFFAu},  // P - 1 stays
      {0x80000000u, 0u},           // the sequence's dead end
      {0xFFFFFFFAu, 0xFFFFFFF4u},  // 0x1FFFFFFF4 -> 0xFFFFFFF4, below P
  };
  for (auto step : steps) {
    DbProbeState state{step.from, step.from, kP, 7};
    EXPECT_EQ(DB_NextProbe(&state), step.to) << std::hex << step.from;
    EXPECT_EQ(state.probes, 8u);
  }
}

// ---------------------------------------------------------------------------
// Lookups and insertions on a real history database.

using NamedRecordTest = PathTableTest;

TEST_F(NamedRecordTest, CollidingNameTakesTheNextProbeAndMarksThePassedRecord) {
  EXPECT_EQ(Insert("\\AB"), 2691u);
  const uint32_t first_position = paths_->record->position;
  EXPECT_FALSE(DB_IsPathRehashed(paths_));

  EXPECT_EQ(Insert("\\B="), 5382u);
  EXPECT_FALSE(DB_IsPathRehashed(paths_));
  EXPECT_FALSE(DB_IsPathUnused(paths_));

  ASSERT_TRUE(ReadSlot(2691));
  EXPECT_EQ(Text(), "\\AB");
  EXPECT_TRUE(DB_IsPathRehashed(paths_));
  EXPECT_EQ(paths_->record->position, first_position);

  // Inserting an existing name reads it and writes nothing.
  EXPECT_EQ(Insert("\\B=", 77), 5382u);
  EXPECT_EQ(DB_GetPathParentIndex(paths_), 0u);
  EXPECT_EQ(CountRecords(), 2u);

  // A third name on the same slots goes one probe further.
  EXPECT_EQ(Insert("\\C8"), 10764u);  // 92*5+67 = 527, 527*5+56 = 2691
  ASSERT_TRUE(ReadSlot(5382));
  EXPECT_TRUE(DB_IsPathRehashed(paths_));

  // Finding by name (without marking) lands on each of them.
  for (auto [name, slot] : {std::pair{"\\AB", 2691u}, {"\\B=", 5382u}, {"\\C8", 10764u}}) {
    DB_SetPathText(paths_, name);
    Status status = DB_FindByHashedName(paths_, false);
    EXPECT_TRUE(status.ok()) << name;
    EXPECT_EQ(DB_GetPathNameIndex(paths_), slot) << name;
    EXPECT_EQ(Text(), name);
  }
}

TEST_F(NamedRecordTest, AbsentNameLeavesTheRecordReadyForTheEmptySlot) {
  Insert("\\AB");
  DB_SetPathParentIndex(paths_, 5);
  DB_SetPathText(paths_, "\\B=");
  Status status = DB_FindByHashedName(paths_, false);
  EXPECT_EQ(status.code(), kDbNotFound);
  EXPECT_EQ(DB_GetPathNameIndex(paths_), 5382u);
  EXPECT_EQ(Text(), "\\B=");
  EXPECT_EQ(DB_GetPathParentIndex(paths_), 5u);
  EXPECT_EQ(paths_->record->position, 0u);
  EXPECT_EQ(paths_->record->has_record, 0u);
  // Without marking, the passed record stays as it was.
  ASSERT_TRUE(ReadSlot(2691));
  EXPECT_FALSE(DB_IsPathRehashed(paths_));
}

TEST_F(NamedRecordTest, UnusedSlotsAreReusedAndTheSameNameWins) {
  // \AB at 2691, \B= at 5382, \C8 would follow both.
  Insert("\\AB");
  Insert("\\B=");
  ASSERT_TRUE(ReadSlot(2691));
  const uint32_t reused_position = paths_->record->position;
  DB_SetPathUnused(paths_, true);
  ASSERT_TRUE(DB_WriteTableRecord(paths_).ok());

  // Unused record of another name, then a used one, then an empty slot: the
  // unused record's slot and position are taken.
  EXPECT_EQ(Insert("\\C8", 9), 2691u);
  EXPECT_EQ(paths_->record->position, reused_position);
  ASSERT_TRUE(ReadSlot(2691));
  EXPECT_EQ(Text(), "\\C8");
  EXPECT_FALSE(DB_IsPathUnused(paths_));
  EXPECT_FALSE(DB_IsPathRehashed(paths_));
  EXPECT_EQ(DB_GetPathParentIndex(paths_), 9u);
  EXPECT_EQ(CountRecords(), 2u);
  // The key of the parent index followed the record.
  DB_SelectKey(paths_, kHistoryPathParentKey);
  DB_SetPathParentIndex(paths_, 9);
  DB_SetPathNameIndex(paths_, 2691);
  EXPECT_TRUE(DB_FindRecord(paths_, DB_FindKey, nullptr).ok());
  DB_SelectKey(paths_, kHistoryPathKey);

  // Now both 2691 and 5382 unused: \B= meets \C8 (other name, noted) and
  // then its own unused record, whose slot it takes back.
  for (uint32_t slot : {2691u, 5382u}) {
    ASSERT_TRUE(ReadSlot(slot));
    DB_SetPathUnused(paths_, true);
    ASSERT_TRUE(DB_WriteTableRecord(paths_).ok());
  }
  ASSERT_TRUE(ReadSlot(5382));
  const uint32_t own_position = paths_->record->position;
  EXPECT_EQ(Insert("\\B="), 5382u);
  EXPECT_EQ(paths_->record->position, own_position);
  EXPECT_FALSE(DB_IsPathUnused(paths_));
  ASSERT_TRUE(ReadSlot(2691));
  EXPECT_TRUE(DB_IsPathUnused(paths_));
}

TEST_F(NamedRecordTest, FilterHidesUnusedRecordsFromSearchesAndWalks) {
  Insert("\\AB");
  Insert("\\A");
  EXPECT_EQ(CountRecords(), 2u);
  ASSERT_NE(paths_->filters, nullptr);
  EXPECT_EQ(paths_->filters->priority, 10);

  ASSERT_TRUE(ReadSlot(525));
  DB_SetPathUnused(paths_, true);
  ASSERT_TRUE(DB_WriteTableRecord(paths_).ok());

  EXPECT_EQ(CountRecords(), 1u);
  DB_SetPathNameIndex(paths_, 525);
  EXPECT_EQ(DB_FindRecord(paths_, DB_FindKey, nullptr).code(), kDbNotFound);
  // A lookup by name does not find it either; it offers its slot instead.
  DB_SetPathText(paths_, "\\A");
  EXPECT_EQ(DB_FindByHashedName(paths_, false).code(), kDbNotFound);
  EXPECT_EQ(DB_GetPathNameIndex(paths_), 525u);
  EXPECT_NE(paths_->record->position, 0u);
  // The filters are back after the lookup.
  ASSERT_NE(paths_->filters, nullptr);
}

TEST_F(NamedRecordTest, CaseRuleFollowsTheDatabaseFlag) {
  struct {
    uint32_t case_sensitive;
    bool found;
    uint32_t slot;
  } const cases[] = {{0, true, 525}, {1, false, 1050}};
  Insert("\\a");  // normalised "\A": slot 525
  for (auto c : cases) {
    SCOPED_TRACE(c.case_sensitive);
    history_->case_sensitive_names = c.case_sensitive;
    DB_SetPathText(paths_, "\\A");
    Status status = DB_FindByHashedName(paths_, false);
    EXPECT_EQ(status.ok(), c.found) << std::hex << status.code();
    EXPECT_EQ(DB_GetPathNameIndex(paths_), c.slot);
  }
  // Case-sensitive: the other case is a record of its own, one probe on.
  EXPECT_EQ(Insert("\\A"), 1050u);
  history_->case_sensitive_names = 0;
  EXPECT_EQ(CountRecords(), 2u);
}

TEST_F(NamedRecordTest, NameOffsetIsTheTextsPlaceInTheRecord) {
  EXPECT_EQ(DB_HashedNameOffset(paths_), 10u);
  char name[kDbNameBufferSize];
  DB_SetPathText(paths_, "\\dir\\Sub");
  DB_GetPathName(paths_, name);
  EXPECT_STREQ(name, "\\DIR\\SUB");
  EXPECT_EQ(Text(), "\\dir\\Sub");  // the record keeps its case
}

}  // namespace
}  // namespace orv::test
