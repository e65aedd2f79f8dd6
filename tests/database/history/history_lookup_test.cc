// Rule precedence, the path cache and the Backup List's inherited patterns.
#include "database/history/history_lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/history/backup_list_db.h"
#include "database/history/backup_rule_record.h"
#include "database/history/data_set_record.h"
#include "database/history/path_record.h"
#include "runtime/byte_order.h"
#include "runtime/path.h"
#include "tests/database/history/data_set_fixture.h"

namespace orv::test {
namespace {

// One rule for AddRule to store. Its full name is the case's root, the directory, a backslash and
// the name, so an empty directory puts the rule in the root itself. The tag is kept in
// checkpoint_age, which Govern reads back to tell which rule won.
struct RuleLine {
  const char* directory;  // below the case's own root
  const char* name;
  bool wildcard;
  bool inherited;
  int16_t rank;
  int32_t tag;
};

// The case rule is copied to the database flag before the rules are added, so adding and looking
// up use the same comparison.
struct PrecedenceCase {
  const char* what;
  std::vector<RuleLine> rules;
  const char* file;  // below the case's own root
  uint32_t case_rule;
  int32_t expected;  // the governing rule's tag, or -1 for none (0x80029)
};

class HistoryLookupTest : public DataSetTest {
 protected:
  // The caller owns the returned path and must delete it. A text that cannot be set is reported
  // but still yields the path.
  PathName* Path(const std::string& text) {
    PathName* path = PATH_New(kPathDefaultCapacity);
    PATH_SetNameSpace(path, kNameSpaceDefault);
    EXPECT_EQ(PATH_Set(path, text.c_str()), 0) << text;
    return path;
  }
  // Stores the rule in two writes: the add by name, then a rewrite with the chosen rank. The
  // ASSERT lines leave just this helper, so the calling test goes on after a failure.
  void AddRule(DbTable* rules, const std::string& full, const RuleLine& line) {
    DbBackupRuleRecord r = {};
    r.wildcard = line.wildcard ? 1 : 0;
    r.inherited = line.inherited ? 1 : 0;
    r.checkpoint_age = line.tag;
    DB_ResetTableRecord(rules);
    DB_PutBackupRule(rules, r);
    PathName* path = Path(full);
    Status s = DB_AddNamedRecordAtPath(rules, path);
    ASSERT_TRUE(s.ok()) << std::hex << s.code() << " " << full;
    PATH_Delete(path);
    // The rank is put into bytes 14 and 15 after the add, so a case can choose it freely instead
    // of depending on what the add derives from the pattern's text.
    StoreLe16(rules->record->buffer + 14, static_cast<uint16_t>(line.rank));
    ASSERT_TRUE(DB_WriteTableRecord(rules).ok());
  }
  // The governing rule's tag for a file, or -1 with 0x80029.
  int32_t Govern(ParentStack* stack, const std::string& file) {
    PathName* path = Path(file);
    // This leaves data_sets_ on the file's record, which DB_FindApplicableRule takes below as the
    // file to judge, so it has to come before the rule search.
    Status s = DB_FindOrAddPath(data_sets_, path);
    EXPECT_TRUE(s.ok()) << std::hex << s.code();
    EXPECT_STREQ(PATH_FullText(path), file.c_str());  // the path is put back
    PATH_Pop(path);
    DbTable* paths = DB_NewPathTable(history_, kHistoryPathKey);
    s = DB_PushPathLevels(stack, path, paths);
    EXPECT_TRUE(s.ok()) << std::hex << s.code();
    DB_DeleteTable(paths);
    PATH_Delete(path);
    s = DB_FindApplicableRule(stack, data_sets_);
    // A Status is true when it carries an error, so this branch is the case without a governing
    // rule.
    if (s) {
      EXPECT_EQ(s.code(), 0x80029u);
      return -1;
    }
    // After a successful search the stack's own rules table stands on the winning rule.
    return DB_GetBackupRule(stack->rules_table).checkpoint_age;
  }
};

// Each case stores its rules, asks which one governs one file and compares the tag. Rules of
// earlier cases stay in the database, so the separate roots keep them from reaching later files.
TEST_F(HistoryLookupTest, RulePrecedence) {
  const PrecedenceCase cases[] = {
      {"exact name in its own directory beats an inherited pattern of the root",
       {{"", "*.txt", true, true, 5, 1}, {"\\a\\b", "f.txt", false, false, 0, 2}},
       "\\a\\b\\f.txt", 0, 2},
      {"a non-inherited pattern of a parent does not reach deeper files",
       {{"", "*.txt", true, true, 5, 1}, {"\\a", "*.txt", true, false, 7, 3}},
       "\\a\\b\\f.txt", 0, 1},
      {"the same non-inherited pattern governs its own directory",
       {{"", "*.txt", true, true, 5, 1}, {"\\a", "*.txt", true, false, 7, 3}},
       "\\a\\g.txt", 0, 3},
      {"the higher rank wins among patterns",
       {{"\\a", "f*", true, true, 4, 6}, {"", "*.txt", true, true, 9, 1}},
       "\\a\\b\\f.txt", 0, 1},
      {"of equal ranks the deeper pattern wins",
       {{"", "*.txt", true, true, 5, 1}, {"\\a", "f*", true, true, 5, 4}},
       "\\a\\b\\f.txt", 0, 4},
      {"an inherited exact name of a parent beats patterns",
       {{"", "*", true, true, 9, 1}, {"\\a", "f.txt", false, true, 0, 7}},
       "\\a\\b\\f.txt", 0, 7},
      {"case rule 0: a name differing only in case governs",
       {{"\\a", "F.TXT", false, true, 0, 5}}, "\\a\\b\\f.txt", 0, 5},
      {"non-zero case rule: it does not",
       {{"\\a", "F.TXT", false, true, 0, 5}}, "\\a\\b\\f.txt", 1, -1},
      {"non-zero case rule: a pattern in the other case does not match",
       {{"", "*.TXT", true, true, 3, 8}}, "\\a\\f.txt", 1, -1},
      {"case rule 0: the pattern matches",
       {{"", "*.TXT", true, true, 3, 8}}, "\\a\\f.txt", 0, 8},
      {"no rule at all", {{"\\x", "*", true, true, 1, 9}}, "\\a\\f.txt", 0, -1},
  };
  int n = 0;
  for (const PrecedenceCase& k : cases) {
    SCOPED_TRACE(k.what);
    // The first case gets \case1, the second \case2 and so on.
    const std::string root = "\\case" + std::to_string(++n);
    history_->case_sensitive_names = k.case_rule;
    DbTable* rules = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
    for (const RuleLine& line : k.rules) {
      AddRule(rules, root + line.directory + "\\" + line.name, line);
    }
    DB_DeleteTable(rules);
    // A new stack for each case starts without levels or collected rules from the one before.
    ParentStack* stack = DB_NewParentStack(DB_NewBackupRuleTable(history_, kHistoryRuleKey));
    EXPECT_EQ(Govern(stack, root + k.file), k.expected);
    DB_DeleteParentStack(stack);
  }
  // The flag goes back to 0 because the last cases are not the only ones that change it and later
  // steps compare names by it.
  history_->case_sensitive_names = 0;
  DB_DropPathCache(nullptr);
}

// A level owns the patterns collected from its directory, so popping the level has to take away
// exactly those and keep the ones of the parents.
TEST_F(HistoryLookupTest, LeavingADirectoryRemovesItsRules) {
  DbTable* rules = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
  AddRule(rules, "\\p\\*.a", {"", "", true, true, 1, 1});
  AddRule(rules, "\\p\\q\\*.b", {"", "", true, true, 1, 2});
  AddRule(rules, "\\p\\q\\*.c", {"", "", true, false, 1, 3});
  AddRule(rules, "\\p\\q\\plain", {"", "", false, false, 0, 4});
  DB_DeleteTable(rules);
  ParentStack* stack = DB_NewParentStack(DB_NewBackupRuleTable(history_, kHistoryRuleKey));
  DbTable* paths = DB_NewPathTable(history_, kHistoryPathKey);
  // The path is a directory already, so nothing is popped before the push, unlike in Govern.
  PathName* dir = Path("\\p\\q");
  ASSERT_TRUE(DB_PushPathLevels(stack, dir, paths).ok());
  EXPECT_STREQ(PATH_FullText(dir), "\\p\\q");
  // The levels are the root, \p and \p\q.
  EXPECT_EQ(stack->indexes.size(), 3u);
  EXPECT_EQ(stack->rules.size(), 3u);  // the plain rule is not collected
  uint32_t left = 0;
  // Leaves \p\q and with it *.b and *.c. Only *.a from \p remains.
  DB_PopParentLevel(stack, &left);
  EXPECT_EQ(stack->indexes.size(), 2u);
  ASSERT_EQ(stack->rules.size(), 1u);
  // Offset 16 of the collected record holds the tag AddRule stored, and 1 is the tag of \p\*.a.
  EXPECT_EQ(LoadLe32(stack->rules[0].data() + 16), 1u);
  // 512 levels fit; the 513th is refused.
  DB_ClearParentStack(stack);
  // The indexes 900000 to 900511 are made up and distinct; the test creates no path records for
  // them.
  for (uint32_t i = 0; i < kParentStackLevels; ++i) {
    ASSERT_TRUE(DB_PushParentLevel(stack, 900000 + i).ok()) << i;
  }
  EXPECT_EQ(DB_PushParentLevel(stack, 1).code(), kClStackFull);
  PATH_Delete(dir);
  DB_DeleteTable(paths);
  DB_DeleteParentStack(stack);
}

// Searches are compared with the count at the start, so the result does not depend on what ran
// earlier.
TEST_F(HistoryLookupTest, PathCacheReuseAndDropOnClose) {
  DB_DropPathCache(nullptr);
  // Returns the record by value, so the indexes of an earlier file can still be compared after the
  // table has moved on.
  auto add = [&](const char* text) {
    PathName* path = Path(text);
    Status s = DB_FindOrAddPath(data_sets_, path);
    EXPECT_TRUE(s.ok()) << std::hex << s.code();
    PATH_Delete(path);
    return DB_GetDataSet(data_sets_);
  };
  const uint32_t before = DB_PathCacheSearches();
  const DbDataSetRecord a = add("\\d\\e\\one");
  const DbDataSetRecord b = add("\\d\\e\\two");
  EXPECT_EQ(DB_PathCacheSearches(), before + 1);  // the second reused the directory
  EXPECT_EQ(a.path_index, b.path_index);
  EXPECT_STREQ(b.name, "two");
  const DbDataSetRecord c = add("\\d\\f\\three");
  EXPECT_EQ(DB_PathCacheSearches(), before + 2);
  EXPECT_NE(c.path_index, a.path_index);
  // The same file again finds its record, not a second one.
  const DbDataSetRecord again = add("\\d\\f\\three");
  // An equal name index shows that the same record was found, and the cached directory was enough
  // to get there.
  EXPECT_EQ(again.name_index, c.name_index);
  EXPECT_EQ(DB_PathCacheSearches(), before + 2);
  // Closing the database drops the cache: the next file searches again.
  DB_DropPathCache(history_);
  add("\\d\\f\\four");
  EXPECT_EQ(DB_PathCacheSearches(), before + 3);
  // Another database's close leaves it.
  DB_DropPathCache(reinterpret_cast<Database*>(scd_));
  // \d\f went back into the cache with the file four. A pointer other than history_ must leave
  // that entry alone, so five costs no search.
  add("\\d\\f\\five");
  EXPECT_EQ(DB_PathCacheSearches(), before + 3);
  DB_DropPathCache(nullptr);
}

// Save bits add up while the save time stays the same, and start over when a newer save or a
// checkpoint at another time arrives.
TEST_F(HistoryLookupTest, SaveAndCheckpointVersions) {
  AddDataSet(AddDirectory("\\v"), "file");
  DbDataFilePtr version(DB_NewVersionDataFile(history_));
  DB_PutVersion(version.get(), DbVersionRecord{1, 2, 1000, 7, 0});
  ASSERT_TRUE(DB_UpdateDataSetForSave(data_sets_, version.get(), 0x4).ok());
  DB_PutVersion(version.get(), DbVersionRecord{2, 3, 1000, 7, 0});
  ASSERT_TRUE(DB_UpdateDataSetForSave(data_sets_, version.get(), 0x8).ok());
  // Both versions carry time 1000, so 0x4 and 0x8 are joined to 0xC.
  EXPECT_EQ(Stored().save_rotation_bits, 0xCu);
  // A version with the mover's flag counts for no rotation bit.
  DB_PutVersion(version.get(), DbVersionRecord{3, 0x8004, 1000, 7, 0});
  ASSERT_TRUE(DB_UpdateDataSetForSave(data_sets_, version.get(), 0x10).ok());
  EXPECT_EQ(Stored().save_rotation_bits, 0xCu);
  // A newer save starts the bits again.
  DB_PutVersion(version.get(), DbVersionRecord{4, 5, 2000, 7, 0});
  ASSERT_TRUE(DB_UpdateDataSetForSave(data_sets_, version.get(), 0x1).ok());
  // Time 2000 is newer than 1000, so 0x1 replaces 0xC instead of making 0xD.
  EXPECT_EQ(Stored().save_rotation_bits, 0x1u);
  EXPECT_EQ(Stored().save_time, 2000u);
  // A checkpoint at another time clears them.
  DB_PutVersion(version.get(), DbVersionRecord{5, 5, 3000, 7, 0});
  ASSERT_TRUE(DB_UpdateDataSetForCheckpoint(data_sets_, version.get()).ok());
  EXPECT_EQ(Stored().checkpoint_time, 3000u);
  EXPECT_EQ(Stored().save_rotation_bits, 0u);
  // The data set points at the checkpoint version by the position that version got when it was
  // written.
  EXPECT_EQ(Stored().first_checkpoint, version->position);
}

// The time comes from the session record a save version refers to. Versions with session 0 are
// passed over, and a session that cannot be found is an error.
TEST_F(HistoryLookupTest, NewestSavedSessionTime) {
  DB_ResetTableRecord(sessions_);
  DbSessionRecord session = {};
  session.identifier = 2;
  session.media_id = 1;
  session.start_time = 123456;
  DB_PutSession(sessions_, session);
  ASSERT_TRUE(DB_WriteTableRecord(sessions_).ok());
  DbDataFilePtr versions(DB_NewVersionDataFile(history_));
  // Starts at a value no case expects, so the first zero must have been written by the call.
  uint32_t time = 99;

  AddDataSet(AddDirectory("\\n"), "only-unwritten");
  Push(DbVersionChain::kSave, 0, 1, 10);
  Push(DbVersionChain::kSave, 0, 1, 20);
  ASSERT_TRUE(DB_NewestSaveSessionTime(versions.get(), sessions_, Stored().first_save, &time).ok());
  EXPECT_EQ(time, 0u);

  AddDataSet(AddDirectory("\\n"), "saved");
  // 0x8001 without the top bit is 1, which together with 2 matches the session stored above.
  Push(DbVersionChain::kSave, 2, 0x8001, 10);  // the mover's flag is masked off
  Push(DbVersionChain::kSave, 0, 1, 20);
  ASSERT_TRUE(DB_NewestSaveSessionTime(versions.get(), sessions_, Stored().first_save, &time).ok());
  EXPECT_EQ(time, 123456u);

  AddDataSet(AddDirectory("\\n"), "lost-session");
  // No session 7 is stored. The time still holds 123456 from the call before, so the zero below
  // shows that it is reset on failure too.
  Push(DbVersionChain::kSave, 7, 1, 10);
  Status s = DB_NewestSaveSessionTime(versions.get(), sessions_, Stored().first_save, &time);
  EXPECT_EQ(s.code(), 0x80001u);
  EXPECT_EQ(time, 0u);
}

TEST_F(HistoryLookupTest, BackupListInheritedWildcardExclusion) {
  Status status;
  BackupListDatabase* list_db =
      BLDB_New(PATH_Clone(history_->directory), "4.0a", 0, ".OVC", &status);
  ASSERT_NE(list_db, nullptr) << std::hex << status.code();
  ASSERT_TRUE(DB_CreateDatabase(list_db).ok());
  DbTable* list = BLDB_NewListTable(list_db, kBackupListKey);
  // Path records for the list's names are kept in the history database, not in list_db. The levels
  // pushed by decide use the same table, so their indexes agree with those stored in the list.
  DbTable* paths = DB_NewPathTable(history_, kHistoryPathKey);
  struct Name {
    const char* path;
    uint8_t included;
  } names[] = {{"\\d\\*.tmp", 0}, {"\\d\\keep.tmp", 1}, {"\\d\\x\\doc", 1}, {"\\d\\y\\doc", 1}};
  std::vector<uint32_t> path_indexes;
  for (const Name& n : names) {
    PathName* path = Path(n.path);
    ASSERT_TRUE(BLDB_AddListName(list, paths, path, n.included).ok()) << n.path;
    EXPECT_STREQ(PATH_FullText(path), n.path);
    PATH_Delete(path);
    const DbBackupListRecord r = BLDB_GetRecord(list);
    path_indexes.push_back(r.path_index);
    // The add is given no pattern flags; it must set wildcard and inherited itself from the name.
    const bool pattern = std::strchr(n.path, '*') != nullptr;
    EXPECT_EQ(r.wildcard, pattern ? 1 : 0) << n.path;
    EXPECT_EQ(r.inherited, pattern ? 1 : 0) << n.path;
    EXPECT_EQ(r.included, n.included) << n.path;
  }
  // Names differing only in a subdirectory lie under different path records.
  EXPECT_NE(path_indexes[2], path_indexes[3]);
  EXPECT_EQ(path_indexes[0], path_indexes[1]);

  // The same rule search runs here over list records instead of backup rules.
  ParentStack* stack = DB_NewParentStack(BLDB_NewListTable(list_db, kBackupListKey));
  // Gives the governing entry's included value, or -1 when none applies. The stack is shared by
  // all calls, so each push must also drop levels that are not on the new path.
  auto decide = [&](const char* file) -> int {
    PathName* path = Path(file);
    EXPECT_TRUE(DB_FindOrAddPath(data_sets_, path).ok());
    PATH_Pop(path);
    EXPECT_TRUE(DB_PushPathLevels(stack, path, paths).ok());
    PATH_Delete(path);
    Status s = DB_FindApplicableRule(stack, data_sets_);
    if (s) {
      EXPECT_EQ(s.code(), 0x80029u);
      return -1;
    }
    return BLDB_GetRecord(stack->rules_table).included;
  };
  EXPECT_EQ(decide("\\d\\a.tmp"), 0);
  EXPECT_EQ(decide("\\d\\x\\deep\\b.tmp"), 0);  // inherited into every subdirectory
  EXPECT_EQ(decide("\\d\\keep.tmp"), 1);        // the exact name wins in its directory
  EXPECT_EQ(decide("\\d\\x\\doc"), 1);
  EXPECT_EQ(decide("\\d\\x\\other.doc"), -1);
  // The preceding files lay under \d. If its level were still on the stack, *.tmp would match here
  // and give 0.
  EXPECT_EQ(decide("\\e\\a.tmp"), -1);
  DB_DeleteParentStack(stack);
  DB_DeleteTable(paths);
  DB_DeleteTable(list);
  DB_DropPathCache(nullptr);
  (void)DB_EndUpdate(list_db);
  DB_DeleteDatabase(list_db);
}

}  // namespace
}  // namespace orv::test
