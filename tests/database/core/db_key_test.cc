// Keys: value layout in the index, searches, validity rules, adding and
// removing values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "tests/engine/ct_test_support.h"
#include "tests/database/core/db_item_table.h"
#include "tests/helpers/captured_output.h"

namespace orv {
namespace {

using test::Codes;
using Bytes = std::vector<uint8_t>;

// Drives the key layer directly, on the open database and update bracket that the base fixture
// sets up. A test makes its own keys, loads raw bytes into value and position, calls a search,
// step, add or remove, then checks value, position, in_index and the chain of status codes. Only
// the layout test writes through the table and reads the index and data files back raw. Keys made
// for the same member work on one index, so entries added through one key are found through
// another.
class Keys : public test::ItemTableTest {
 protected:
  // The returned pointer owns the key and frees it at the end of the test body, before TearDown
  // ends the update bracket.
  DbKeyPtr Key(int16_t number, bool dups, bool write_zeros = true) {
    return DbKeyPtr(DB_NewKey(db_, number, 4, write_zeros, dups));
  }
  // Adds a raw value (4 bytes) at a position.
  void AddRaw(DBKEY* key, Bytes value, uint32_t position) {
    std::memcpy(key->value, value.data(), 4);
    key->position = position;
    // A successful add sets in_index, and a key so marked is skipped by the next add. Without this
    // reset a second AddRaw on the same key would report success and add nothing.
    key->in_index = 0;
    Status status = DB_AddKeyValue(key);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
  }
  static Bytes Value(const DBKEY* key) {
    // key_length counts the value alone. With duplicates four position bytes follow it in the same
    // buffer, so a 4-byte key gives 8 bytes here.
    return Bytes(key->value, key->value + key->key_length + (key->allows_dups ? 4 : 0));
  }
};

TEST_F(Keys, IndexEntriesHoldNumbersMostSignificantFirstAndDuplicatesThePosition) {
  // id 0x01020304, group 0x0A0B0C0D, written to the first free slot (144 = 0x90).
  ASSERT_EQ(Add({0x01020304, 0, 0x0A0B0C0D, 0}), 144u);
  ASSERT_EQ(Add({0x00000201, 0, 0x0A0B0C0D, 0}), 160u);
  // TearDown ends the bracket only while update_count is above 0.
  ASSERT_TRUE(DB_EndUpdate(db_).ok());  // write everything out, as a reader sees it

  test::RawIndex unique = test::LoadIndex(File("TIDX.TST"), 1);
  EXPECT_EQ(unique.key_length, 4);
  EXPECT_FALSE(unique.dups);
  auto entries = test::VerifyIndex(unique, 1);
  ASSERT_EQ(entries.size(), 2u);
  // 0x0201 sorts before 0x01020304 only by its high bytes being 0.
  EXPECT_EQ(entries[0].first, (Bytes{0x00, 0x00, 0x02, 0x01}));
  EXPECT_EQ(entries[0].second, 160u);
  EXPECT_EQ(entries[1].first, (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(entries[1].second, 144u);

  test::RawIndex group = test::LoadIndex(File("TIDX.TST"), 2);
  // The index file counts the position in the entry length: 4 group bytes and 4 position bytes.
  EXPECT_EQ(group.key_length, 8);
  EXPECT_TRUE(group.dups);
  entries = test::VerifyIndex(group, 2);
  ASSERT_EQ(entries.size(), 2u);
  // Both groups are equal, so the position bytes decide: 0x90 (144) comes before 0xA0 (160),
  // although the ids sort the other way round in the unique index.
  EXPECT_EQ(entries[0].first, (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00, 0x00, 0x90}));
  EXPECT_EQ(entries[1].first, (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00, 0x00, 0xA0}));

  // The record itself stays little-endian.
  Bytes data = test::ReadAll(File("TDAT.TST"));
  EXPECT_EQ(Bytes(data.begin() + 144, data.begin() + 148), (Bytes{0x04, 0x03, 0x02, 0x01}));
}

TEST_F(Keys, ReverseBytesTurnsMachineOrderIntoKeyOrder) {
  uint8_t field[4];
  // Stored as 02 01 00 00, which reversed gives 00 00 01 02.
  StoreLe32(field, 0x0102);
  DB_ReverseBytes(field, 4);
  EXPECT_EQ(Bytes(field, field + 4), (Bytes{0x00, 0x00, 0x01, 0x02}));
  // With an odd length the middle byte stays where it is.
  uint8_t odd[3] = {1, 2, 3};
  DB_ReverseBytes(odd, 3);
  EXPECT_EQ(Bytes(odd, odd + 3), (Bytes{3, 2, 1}));
}

TEST_F(Keys, ExactSearchOnDuplicatesFindsTheSmallestPosition) {
  DbKeyPtr key = Key(test::kGroupKey, true);
  AddRaw(key.get(), {0, 0, 0, 7}, 400);
  AddRaw(key.get(), {0, 0, 0, 7}, 176);
  AddRaw(key.get(), {0, 0, 0, 7}, 300);
  AddRaw(key.get(), {0, 0, 0, 8}, 100);
  std::memcpy(key->value, Bytes{0, 0, 0, 7}.data(), 4);
  // A position matching no entry, and above all three of value 7, shows that the search ignores
  // what the key held before.
  key->position = 999;
  ASSERT_TRUE(DB_FindKey(key.get()).ok());
  EXPECT_EQ(key->position, 176u);
  EXPECT_EQ(key->in_index, 1u);
  EXPECT_EQ(Value(key.get()), (Bytes{0, 0, 0, 7, 0, 0, 0, 176}));

  // Absent: DB-1 with the value kept, position 0, the value attached.
  std::memcpy(key->value, Bytes{0, 0, 0, 9}.data(), 4);
  Status status = DB_FindKey(key.get());
  EXPECT_EQ(Codes(status), std::vector<StatusCode>{kDbNotFound});
  EXPECT_EQ(key->position, 0u);
  EXPECT_EQ(key->in_index, 0u);
  EXPECT_EQ(Bytes(key->value, key->value + 4), (Bytes{0, 0, 0, 9}));
  ASSERT_NE(status->extra, nullptr);
  // The attached value leaves out the position bytes: 4, not 8.
  EXPECT_EQ(status->extra->length, 4u);
}

TEST_F(Keys, SteppingVisitsValuesAndDuplicatesInOrderBothWays) {
  DbKeyPtr key = Key(test::kGroupKey, true);
  struct Entry {
    Bytes value;
    uint32_t position;
  };
  // The last value is 256, which sorts after 7 only when compared from the first byte. Positions
  // rise only within the equal values (20, 30), so the expected order cannot come from sorting by
  // position.
  const std::vector<Entry> sorted = {
      {{0, 0, 0, 1}, 50}, {{0, 0, 0, 7}, 20}, {{0, 0, 0, 7}, 30}, {{0, 0, 1, 0}, 10}};
  // Added out of order, so that the walk's order must come from the index.
  for (int i : {2, 0, 3, 1}) AddRaw(key.get(), sorted[i].value, sorted[i].position);

  std::vector<uint32_t> forward;
  for (Status s = DB_FirstKey(key.get()); s.ok(); s = DB_NextKey(key.get())) {
    forward.push_back(key->position);
  }
  EXPECT_EQ(forward, (std::vector<uint32_t>{50, 20, 30, 10}));
  std::vector<uint32_t> backward;
  for (Status s = DB_LastKey(key.get()); s.ok(); s = DB_PrevKey(key.get())) {
    backward.push_back(key->position);
  }
  EXPECT_EQ(backward, (std::vector<uint32_t>{10, 30, 20, 50}));

  // The end of the index puts back the value the step started from.
  ASSERT_TRUE(DB_LastKey(key.get()).ok());
  Bytes last = Value(key.get());
  Status end = DB_NextKey(key.get());
  EXPECT_EQ(end.code(), kDbNotFound);
  // The position bytes inside the value are put back too (10 here), while the position field
  // becomes 0, so the two differ after a failed step.
  EXPECT_EQ(Value(key.get()), last);
  EXPECT_EQ(key->position, 0u);
  EXPECT_EQ(key->in_index, 0u);
}

TEST_F(Keys, LastOnAnEmptyIndexIsDb1AndKeepsTheValue) {
  DbKeyPtr key = Key(test::kIdKey, false);
  std::memcpy(key->value, Bytes{1, 2, 3, 4}.data(), 4);
  EXPECT_EQ(DB_LastKey(key.get()).code(), kDbNotFound);
  EXPECT_EQ(Value(key.get()), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(DB_FirstKey(key.get()).code(), kDbNotFound);
  EXPECT_EQ(Value(key.get()), (Bytes{1, 2, 3, 4}));
}

TEST_F(Keys, TypePrefixSkipsTheValuesOfOtherTypesSharingTheIndex) {
  DbKeyPtr raw = Key(test::kIdKey, false);
  // The first two bytes are the type, high byte first: this is type 1, number 5.
  AddRaw(raw.get(), {0, 1, 0, 5}, 10);
  AddRaw(raw.get(), {0, 2, 0, 3}, 20);
  AddRaw(raw.get(), {0, 2, 0, 4}, 30);
  AddRaw(raw.get(), {0, 3, 0, 1}, 40);
  AddRaw(raw.get(), {0, 4, 0, 1}, 50);

  DbKeyPtr key = Key(test::kIdKey, false);
  DB_SetKeyTypePrefix(key.get(), 2);
  // The search must pass over type 1 at position 10 to reach the first entry of type 2.
  ASSERT_TRUE(DB_FirstKey(key.get()).ok());
  EXPECT_EQ(key->position, 20u);
  ASSERT_TRUE(DB_NextKey(key.get()).ok());
  EXPECT_EQ(key->position, 30u);
  EXPECT_EQ(DB_NextKey(key.get()).code(), kDbNotFound);  // types 3 and 4 are passed over
  EXPECT_EQ(Value(key.get()), (Bytes{0, 2, 0, 4}));
  // Coming from the end, types 4 and 3 are passed over as well.
  ASSERT_TRUE(DB_LastKey(key.get()).ok());
  EXPECT_EQ(key->position, 30u);

  // An exact search for another type's value is refused: DB-29, DB-10.
  std::memcpy(key->value, Bytes{0, 3, 0, 1}.data(), 4);
  // This value is in the index at position 40, so the failure comes from the rule and not from a
  // missing entry.
  EXPECT_EQ(Codes(DB_FindKey(key.get())),
            (std::vector<StatusCode>{kDbKeyRefused, kDbKeySearchFailed}));
  // The clone carries its own copy of the rule's argument.
  DbKeyPtr clone(DB_CloneKey(key.get()));
  // The original goes first, so a clone that shared its argument would be left with a freed one.
  key.reset();
  std::memcpy(clone->value, Bytes{0, 2, 0, 0}.data(), 4);
  EXPECT_TRUE(DB_HasTypePrefix(clone.get()));
}

TEST_F(Keys, RangeRuleIncludesBothBounds) {
  DbKeyPtr key = Key(test::kIdKey, false);
  DB_SetKeyRange(key.get(), 100, 1000);
  for (auto [number, valid] : std::vector<std::pair<uint16_t, bool>>{
           {99, false}, {100, true}, {1000, true}, {1001, false}, {0xFFFF, false}}) {
    // The range applies to the first two bytes of the value, read high byte first.
    StoreBe16(key->value, number);
    EXPECT_EQ(DB_InKeyRange(key.get()), valid) << number;
  }
  DB_ClearKeyValidity(key.get());
  StoreBe16(key->value, 5);
  // Clearing leaves a rule that can still be called and accepts everything tried here: 5 lies
  // below the old lower bound of 100.
  EXPECT_TRUE(key->validity(key.get()));
}

TEST_F(Keys, AddingSkipsEmptyValuesWithoutWriteZerosAndKeysAlreadyInTheIndex) {
  DbKeyPtr no_zeros = Key(test::kIdKey, false, false);
  no_zeros->position = 10;
  // Skipping an empty value counts as success; only in_index, still 0, tells the caller that
  // nothing was added.
  EXPECT_TRUE(DB_AddKeyValue(no_zeros.get()).ok());
  EXPECT_EQ(no_zeros->in_index, 0u);
  EXPECT_EQ(DB_FirstKey(no_zeros.get()).code(), kDbNotFound);  // nothing added

  DbKeyPtr zeros = Key(test::kIdKey, false, true);
  zeros->position = 10;
  ASSERT_TRUE(DB_AddKeyValue(zeros.get()).ok());
  EXPECT_EQ(zeros->in_index, 1u);
  EXPECT_TRUE(DB_AddKeyValue(zeros.get()).ok());  // in the index: nothing done
  // With the mark cleared the add reaches the engine, which refuses the second entry of the same
  // value in a unique index.
  zeros->in_index = 0;
  EXPECT_EQ(Codes(DB_AddKeyValue(zeros.get())),
            (std::vector<StatusCode>{DB_EngineStatusCode(kCtKeyExists), kDbKeyAddFailed}));
}

TEST_F(Keys, RemovingAnAbsentValueIsAnErrorOnlyForDeleteKeyValue) {
  DbKeyPtr key = Key(test::kIdKey, false);
  AddRaw(key.get(), {0, 0, 0, 5}, 10);
  // Without duplicates the value goes whatever position the key holds.
  key->position = 12345;
  ASSERT_TRUE(DB_DeleteKeyValue(key.get()).ok());
  EXPECT_EQ(Codes(DB_DeleteKeyValue(key.get())),
            (std::vector<StatusCode>{DB_EngineStatusCode(kCtKeyNotFound), kDbKeyRemoveFailed}));
  // Set by hand, so that the 0 seen afterwards is the work of DB_DeleteKey, which accepts that the
  // value is already gone.
  key->in_index = 1;
  EXPECT_TRUE(DB_DeleteKey(key.get()).ok());
  EXPECT_EQ(key->in_index, 0u);

  // With duplicates only the entry of value and position goes.
  DbKeyPtr dup = Key(test::kGroupKey, true);
  AddRaw(dup.get(), {0, 0, 0, 5}, 10);
  AddRaw(dup.get(), {0, 0, 0, 5}, 20);
  dup->position = 20;
  ASSERT_TRUE(DB_DeleteKeyValue(dup.get()).ok());
  ASSERT_TRUE(DB_FindKey(dup.get()).ok());
  EXPECT_EQ(dup->position, 10u);
  EXPECT_EQ(DB_NextKey(dup.get()).code(), kDbNotFound);
}

TEST_F(Keys, CompareFillAndDump) {
  DbKeyPtr a = Key(test::kGroupKey, true);
  DbKeyPtr b = Key(test::kGroupKey, true);
  EXPECT_EQ(DB_KeysDiffer(a.get(), b.get()), 0);
  EXPECT_EQ(DB_KeyIsEmpty(a.get()), 1);
  // Bytes 4 to 7 hold the position. The comparison covers all 8 bytes, the test for emptiness only
  // the first 4.
  b->value[7] = 1;  // a position byte: differs, yet still empty
  EXPECT_EQ(DB_KeysDiffer(a.get(), b.get()), 1);
  EXPECT_EQ(DB_KeyIsEmpty(b.get()), 1);
  DB_FillKey(a.get(), 0xFF);
  // The fill reaches the position bytes too.
  EXPECT_EQ(Value(a.get()), Bytes(8, 0xFF));
  EXPECT_EQ(DB_KeyIsEmpty(a.get()), 0);

  a->position = 77;
  a->in_index = 1;
  const std::string dump =
      test::Captured([&](std::FILE* out) { EXPECT_EQ(DB_DumpKey(a.get(), out), 0); });
  // Searching backwards from index 0 can match only at the start, so this checks the beginning of
  // the dump.
  EXPECT_EQ(dump.rfind("\n\nInstance :  DBKEY\n  File Number   : 4\n  Position      : 77\n"
                       "  IsInDb        : TRUE\n  Write Zeros   : TRUE\n  AllowsDups    : TRUE\n"
                       "  Data          :", 0), 0u)
      << dump;
  EXPECT_NE(dump.find(" ff ff ff ff"), std::string::npos);
}

}  // namespace
}  // namespace orv
