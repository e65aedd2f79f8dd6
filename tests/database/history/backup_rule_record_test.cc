// Backup rules: stored layout, key, dump, pattern weights, and the most
// specific rule winning among the rules of a directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/history/backup_rule_record.h"
#include "database/history/path_record.h"
#include "foundation/fs_helpers.h"
#include "tests/database/history/data_set_fixture.h"
#include "tests/helpers/captured_output.h"

namespace orv::test {
namespace {

// Pins the byte form of a rule against literal bytes, drives a table that has no database through
// its dump, key and flag operations, and then stores rules in a real history database. A rule
// enters that database as a path: the directory part becomes its path index and the last part its
// name, slot and weight. The database fixture shares one table, whose working record is replaced
// by each added rule, so a test that wants the rule just added reads it straight away. Choosing
// the applying rule is done by the fixture's own loop over the stored weights, so it tests the
// weights and not a lookup in the library.
const std::vector<uint8_t> kRuleBytes = {
    0x01, 0x00,              // 0 unused, 1 rehashed
    0x00, 0x00,              // 2
    0x10, 0x00, 0x00, 0x00,  // 4 path index 16
    0xC6, 0x0B, 0x00, 0x00,  // 8 name index 3014
    0x01, 0x01,              // 12 wildcard, 13 inherited
    0x03, 0x00,              // 14 weight 3
    0xFF, 0xFF, 0xFF, 0xFF,  // 16 checkpoint age -1
    0x80, 0x3A, 0x09, 0x00,  // 20 save age 604800
    0xFD, 0xFF, 0xFF, 0x7F,  // 24 migrate age 2147483645
    0x00, 0x01,              // 28 deletable, 29 default rule
    '*',  '.',  'q',  0x00,  // 30 name
};

// Field values of kRuleBytes, so the two must change together. The rehashed and deletable flags
// stay 0 from the initialiser, which matches bytes 1 and 28.
DbBackupRuleRecord SampleRule() {
  DbBackupRuleRecord r = {};
  r.unused = 1;
  r.path_index = 16;
  r.name_index = 3014;
  r.wildcard = 1;
  r.inherited = 1;
  r.weight = 3;
  r.checkpoint_age = -1;
  r.save_age = 604800;
  r.migrate_age = 2147483645;
  r.is_default_rule = 1;
  std::strcpy(r.name, "*.q");
  return r;
}

TEST(BackupRuleLayoutTest, EncodesAndDecodesTheStoredBytes) {
  uint8_t bytes[kBackupRuleMaxLength] = {};
  // The length varies with the name: 30 fixed bytes, 3 characters and the terminator give 34.
  EXPECT_EQ(DB_EncodeBackupRule(SampleRule(), bytes), 34);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 34), kRuleBytes);
  DbBackupRuleRecord back;
  DB_DecodeBackupRule(kRuleBytes.data(), static_cast<uint16_t>(kRuleBytes.size()), &back);
  EXPECT_EQ(back.checkpoint_age, -1);
  EXPECT_EQ(back.migrate_age, 2147483645);
  EXPECT_STREQ(back.name, "*.q");
  // The longest name: 256 characters, record length 287.
  DbBackupRuleRecord longest = SampleRule();
  // 30 fixed bytes, 256 characters and a terminator make the 287 expected below. The buffer of 'x'
  // bytes that follows holds no zero, so the decoder has to end the name itself.
  std::memset(longest.name, 'n', 256);
  longest.name[256] = '\0';
  EXPECT_EQ(DB_EncodeBackupRule(longest, bytes), 287);
  std::vector<uint8_t> full(kBackupRuleMaxLength, 'x');
  DB_DecodeBackupRule(full.data(), kBackupRuleMaxLength, &back);
  EXPECT_EQ(std::strlen(back.name), 256u);
}

TEST(BackupRuleLayoutTest, DumpTypeNameKeyAndNamedOperations) {
  // A null database is enough here because the test stays on the working record and the key and
  // does no file access.
  DbTable* table = DB_NewBackupRuleTable(nullptr, kHistoryRuleKey);
  DB_PutBackupRule(table, SampleRule());
  EXPECT_EQ(table->record->length, 34);
  EXPECT_EQ(Captured([&](std::FILE* out) { DB_PrintBackupRuleTypeName(table, out); }),
            "DBBACKUP_RULE");
  EXPECT_EQ(Captured([&](std::FILE* out) { DB_PrintBackupRuleRecord(table, out); }),
            "\n\n  Unused         :  TRUE"
            "\n  Rehashed       :  FALSE"
            "\n  Path index     :  16"
            "\n  Name index     :  3014"
            "\n  Inherited      :  TRUE"
            "\n  Wildcard       :  TRUE"
            "\n  Checkpoint age :  -1"
            "\n  Save age       :  604800"
            "\n  Migrate age    :  2147483645"
            "\n  Is deletable   :  FALSE"
            "\n  Is default rule:  TRUE"
            "\n  Name           :  *.q");

  DBKEY* key = table->current_key;
  ASSERT_EQ(key->file_number, kHistoryRuleKey);
  DB_BuildBackupRuleKey(table, key, table->record);
  // Both halves of the key keep the stored order, low byte first: 3014 is 0x0BC6 and appears as C6
  // 0B.
  const uint8_t expected[8] = {0x10, 0, 0, 0, 0xC6, 0x0B, 0, 0};
  EXPECT_EQ(std::memcmp(key->value, expected, 8), 0);

  const DbNamedRecordMethods* named = DB_NamedMethods(table);
  EXPECT_EQ(named->base.check_record, DB_CheckNamedRecord);
  EXPECT_TRUE(named->is_unused(table));
  // The sample starts as unused and not rehashed, so both flags flip, and a mix-up of bytes 0 and
  // 1 would show.
  named->set_unused(table, false);
  named->set_rehashed(table, true);
  EXPECT_EQ(table->record->buffer[0], 0);
  EXPECT_EQ(table->record->buffer[1], 1);
  EXPECT_TRUE(named->is_rehashed(table));
  named->set_name_index(table, 77);
  EXPECT_EQ(named->get_name_index(table), 77u);
  // The text pointer leads into the record buffer at the name's offset, so the strcpy below edits
  // the record in place, while get_name fills a separate buffer with the upper-case form.
  EXPECT_EQ(named->name_text(table), reinterpret_cast<char*>(table->record->buffer) + 30);
  char name[kDbNameBufferSize];
  std::strcpy(named->name_text(table), "Trash Can");
  named->get_name(table, name);
  EXPECT_STREQ(name, "TRASH CAN");
  DB_DeleteTable(table);
}

TEST(BackupRuleLayoutTest, WeightIsPlainNameOrPatternWeight) {
  struct Case {
    const char* name;
    uint8_t wildcard;
    uint16_t weight;
  } const cases[] = {
      {"README.TXT", 0, 256}, {"*.*", 0, 256},     {"README.TXT", 1, 256},
      {"REA?ME.TXT", 1, 255}, {"??.?", 1, 253},    {"*.TXT", 1, 4},
      {"*", 1, 0},            {"AS??.*", 1, 3},
  };
  DbTable* table = DB_NewBackupRuleTable(nullptr, kHistoryRuleKey);
  for (const Case& c : cases) {
    DbBackupRuleRecord r = {};
    r.wildcard = c.wildcard;
    // No case expects 999, so a row passes only if DB_SetRuleWeight really writes the field.
    r.weight = 999;
    std::strcpy(r.name, c.name);
    DB_PutBackupRule(table, r);
    DB_SetRuleWeight(table);
    EXPECT_EQ(DB_GetBackupRule(table).weight, c.weight) << c.name << " " << int(c.wildcard);
  }
  DB_DeleteTable(table);
}

// ---------------------------------------------------------------------------
// Rules of a directory in a history database.

class BackupRuleTest : public DataSetTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it creates the history_ that the table is built on.
    DataSetTest::SetUp();
    rules_ = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
  }
  void TearDown() override {
    // The table goes before the base tear-down, which deletes the database it belongs to.
    DB_DeleteTable(rules_);
    DataSetTest::TearDown();
  }
  // Sets neither name, indexes nor weight; the path supplies them when the record is added. A
  // failed ASSERT leaves this helper but not the calling test, which then carries on.
  void AddRule(const char* directory, const char* name, bool wildcard, int32_t save_age) {
    DB_ResetTableRecord(rules_);
    DbBackupRuleRecord r = {};
    r.wildcard = wildcard ? 1 : 0;
    r.inherited = wildcard ? 1 : 0;
    r.save_age = save_age;
    DB_PutBackupRule(rules_, r);
    PathPtr path(PATH_New(kPathDefaultCapacity));
    PATH_SetNameSpace(path.get(), kNameSpaceDefault);
    ASSERT_EQ(PATH_Set(path.get(), (std::string(directory) + "\\" + name).c_str()), 0);
    Status status = DB_AddNamedRecordAtPath(rules_, path.get());
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
  }
  // Every rule stored, walked by key 29.
  std::vector<DbBackupRuleRecord> AllRules() {
    std::vector<DbBackupRuleRecord> all;
    Status status = DB_ForEachRecord(rules_, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      // Copies each rule out, because the walk reuses the table's record. The null status returned
      // below lets it go on to the next one.
      all.push_back(DB_GetBackupRule(t));
      return nullptr;
    });
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return all;
  }
  // The save age of the rule that applies to `name` in the directory: the
  // highest weight among the rules that fit it.
  int32_t ApplyingSaveAge(uint32_t path_index, const char* name) {
    // Starts below 0 so that "*", whose weight is 0, can still win the strict comparison. The age
    // of -100 is what comes back when no rule fits.
    int best_weight = -1;
    int32_t age = -100;
    for (const DbBackupRuleRecord& r : AllRules()) {
      if (r.path_index != path_index) continue;
      const bool fits = r.wildcard != 0 ? OVCLIB_WildcardMatch(name, r.name)
                                        : strcasecmp(name, r.name) == 0;
      if (fits && r.weight > best_weight) {
        best_weight = r.weight;
        age = r.save_age;
      }
    }
    return age;
  }
  DbTable* rules_ = nullptr;
};

TEST_F(BackupRuleTest, MostSpecificRuleWins) {
  AddRule("\\DATA", "*", true, 1);
  AddRule("\\DATA", "*.TXT", true, 2);
  AddRule("\\DATA", "*E.TXT", true, 3);
  AddRule("\\DATA", "REA?ME.TXT", true, 4);
  AddRule("\\DATA", "README.TXT", false, 5);
  AddRule("\\OTHER", "README.TXT", false, 6);
  // The directory already exists through AddRule, so this finds its index. The \OTHER rule has the
  // same name and weight as one in \DATA, so it tests that rules are kept apart by path index.
  const uint32_t data = AddDirectory("\\DATA");

  std::vector<uint16_t> weights;
  for (const DbBackupRuleRecord& r : AllRules()) {
    if (r.path_index == data) weights.push_back(r.weight);
  }
  // The walk follows the key, which holds hashed slots, so the weights arrive in no useful order.
  // Sorted, they belong to "*", "*.TXT", "*E.TXT", "REA?ME.TXT" and "README.TXT".
  std::sort(weights.begin(), weights.end());
  EXPECT_EQ(weights, (std::vector<uint16_t>{0, 4, 5, 255, 256}));

  // NOTE.TXT fits "*", "*.TXT" and "*E.TXT" with weights 0, 4 and 5, so age 3 applies. REAXME.TXT
  // fits those too, but the 255 of "REA?ME.TXT" beats them and gives age 4.
  struct Case {
    const char* name;
    int32_t save_age;
  } const cases[] = {
      {"README.TXT", 5}, {"readme.txt", 5}, {"REAXME.TXT", 4},
      {"NOTE.TXT", 3},   {"DATA.TXT", 2},   {"DATA.DOC", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyingSaveAge(data, c.name), c.save_age) << c.name;
}

TEST_F(BackupRuleTest, RuleIsKeyedByDirectoryAndSlot) {
  AddRule("\\DATA", "*.TXT", true, 2);
  // Relies on the add leaving the new rule as the table's working record.
  const DbBackupRuleRecord stored = DB_GetBackupRule(rules_);
  EXPECT_EQ(stored.path_index, AddDirectory("\\DATA"));
  // 30 fixed bytes and the terminator, plus the 5 characters of "*.TXT".
  EXPECT_EQ(rules_->record->length, 31 + 5);
  // The slot is the hash of the normalised name ("*.TXT").
  DbProbeState probe{};
  EXPECT_EQ(stored.name_index, DB_HashName(&probe, "*.TXT", 0, 0, kDbHashTableSize));
  // Found again by its key after a reset.
  DB_ResetTableRecord(rules_);
  // Carries just the two key fields. The name is left empty, so the name compared at the end must
  // have been read from the file.
  DbBackupRuleRecord search = {};
  search.path_index = stored.path_index;
  search.name_index = stored.name_index;
  DB_PutBackupRule(rules_, search);
  Status status = DB_FindRecord(rules_, DB_FindKey, nullptr);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_STREQ(DB_GetBackupRule(rules_).name, "*.TXT");
}

}  // namespace
}  // namespace orv::test
