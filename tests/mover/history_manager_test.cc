/*
 * Drives the history database manager, which holds several history databases but keeps the files
 * of just the current one open. The fixture leaves two closed sets, "a" and "b", on disk; tests
 * build objects for them, hand these to the manager and look at the current database and the open
 * counts of its files. Other tests cover the fallback to an older version, the counted server
 * entry that databases share, and the case rule looked up for a name space. The last one checks
 * that no manager comes up without a system control database.
 */
#include "mover/history_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "database/messages/message_table.h"
#include "foundation/status_routing.h"
#include "tests/database/core/db_test_fixture.h"

namespace orv::test {
namespace {

// The file list ends with a null pointer. One file with an open count of zero is enough for a
// false result.
bool FilesOpen(Database* db) {
  for (DatabaseFile** f = db->files; *f != nullptr; ++f) {
    if ((*f)->open_count == 0) return false;
  }
  return true;
}

// Not the opposite of FilesOpen: a set with some files open and some closed fails both, so a
// switch that stops halfway is noticed.
bool FilesClosed(Database* db) {
  for (DatabaseFile** f = db->files; *f != nullptr; ++f) {
    if ((*f)->open_count != 0) return false;
  }
  return true;
}

// The destroy callback receives nothing but the entry, so its calls are counted in a global that
// the test sets back to zero first.
int g_destroyed = 0;
void CountDestroy(ServerEntry* entry) {
  ++g_destroyed;
  std::free(entry);
}

// The sets are created through objects of their own that are deleted again, so each test starts
// with closed files on disk and an empty manager.
class HistoryManagerTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    for (const char* name : {"a", "b"}) {
      const std::string dir = scratch_.File(name);
      ::mkdir(dir.c_str(), 0700);
      FileHistoryDatabase* db = Make(name);
      ASSERT_TRUE(DB_CreateDatabase(db).ok());
      ASSERT_TRUE(DB_EndUpdate(db).ok());
      ASSERT_TRUE(DB_CloseDatabaseFiles(db).ok());
      DB_DeleteDatabase(db);
    }
    manager_ = HM_NewManager(nullptr, ".OVC", &servers_);
  }
  void TearDown() override {
    // The manager goes before the base fixture. Tests do not delete databases they passed to
    // HM_OpenObject; the case rule test deletes its own because no manager received it.
    HM_DeleteManager(manager_);
    DbTest::TearDown();
  }
  // Builds only the object for a set and opens no files; `version` becomes the version the set is
  // expected to have. A failure is recorded without ending the test, so the result can be null.
  FileHistoryDatabase* Make(const char* name, const char* version = "4.0a") {
    Status status;
    FileHistoryDatabase* db = HM_NewHistoryDatabase(SystemDirectory(scratch_.File(name)), name,
                                                    version, ".OVC", &status);
    EXPECT_NE(db, nullptr) << std::hex << status.code();
    return db;
  }
  NameSpaceTable servers_;
  HistoryDatabaseManager* manager_ = nullptr;
};

TEST_F(HistoryManagerTest, SwitchingTheCurrentDatabase) {
  FileHistoryDatabase* a = Make("a");
  ASSERT_TRUE(HM_OpenObject(manager_, a, DB_OpenDatabase, DB_CloseDatabase, false).ok());
  EXPECT_EQ(HM_Current(), a);
  EXPECT_TRUE(FilesOpen(a));
  FileHistoryDatabase* b = Make("b");
  ASSERT_TRUE(HM_OpenObject(manager_, b, DB_OpenDatabase, DB_CloseDatabase, false).ok());
  EXPECT_EQ(HM_Current(), b);
  // The current database stands first in the manager's list, and switching back to `a` below moves
  // it there again.
  EXPECT_EQ(HM_First(manager_), b);
  EXPECT_TRUE(FilesClosed(a));
  EXPECT_TRUE(FilesOpen(b));

  ASSERT_TRUE(HM_MakeCurrent(manager_, a).ok());
  EXPECT_EQ(HM_First(manager_), a);
  EXPECT_TRUE(FilesOpen(a));
  EXPECT_TRUE(FilesClosed(b));

  // Closing the current one makes the other current, its files open.
  ASSERT_TRUE(HM_Close(manager_, a).ok());
  EXPECT_EQ(HM_Current(), b);
  EXPECT_TRUE(FilesOpen(b));
  // Once closed, `a` is no longer held: closing it again and making it current are both refused,
  // each with its own code.
  EXPECT_EQ(HM_Close(manager_, a).code(), kHmNotHeld);
  EXPECT_EQ(HM_MakeCurrent(manager_, a).code(), 0x90004u);
  ASSERT_TRUE(HM_CloseCurrent(manager_).ok());
  EXPECT_EQ(HM_Current(), nullptr);
  EXPECT_TRUE(FilesClosed(b));
  EXPECT_TRUE(HM_NoCurrentProperty());
}

// An open function standing for a set of version "3.0a".
int g_opens = 0;
// Succeeds only when the object expects "3.0a". Otherwise it notes the version found and returns
// kDbWrongVersion, which gives the manager what it needs for a second try.
Status OpenOldSet(Database* db) {
  ++g_opens;
  if (DB_CompareVersions(db->expected_version, "3.0a") == 0) return nullptr;
  std::strcpy(db->found_version, "3.0a");
  return STATUS_New(kDbWrongVersion, nullptr, "%s%s%s%s", "File History Database", "", "3.0a",
                    db->expected_version);
}

TEST_F(HistoryManagerTest, OlderVersionRefusedUnlessAllowed) {
  FileHistoryDatabase* a = Make("a");
  ASSERT_TRUE(HM_OpenObject(manager_, a, DB_OpenDatabase, DB_CloseDatabase, false).ok());
  g_opens = 0;
  // Without permission for older versions there is one attempt and no retry, and the refused
  // database does not stay in the list.
  Status refused = HM_OpenObject(manager_, Make("b"), OpenOldSet, DB_CloseDatabase, false);
  EXPECT_EQ(refused.code(), 0x8001Au);
  EXPECT_EQ(g_opens, 1);
  // The database current before is current again, its files reopened.
  EXPECT_EQ(HM_Current(), a);
  EXPECT_TRUE(FilesOpen(a));
  EXPECT_EQ(manager_->databases.size(), 1u);

  g_opens = 0;
  ASSERT_TRUE(HM_OpenObject(manager_, Make("b"), OpenOldSet, DB_CloseDatabase, true).ok());
  // The first attempt expects "4.0a" and finds "3.0a"; the second expects "3.0a" and succeeds.
  EXPECT_EQ(g_opens, 2);
  FileHistoryDatabase* old = HM_Current();
  ASSERT_NE(old, nullptr);
  EXPECT_STREQ(old->expected_version, "3.0a");
  int files = 0;
  bool has_avdb = false;
  // The file list follows the version: the older set has seven files, and AVDB is not among them.
  for (DatabaseFile** f = old->files; *f != nullptr; ++f, ++files) {
    has_avdb = has_avdb || std::strcmp((*f)->def->base_name, "AVDB") == 0;
  }
  EXPECT_EQ(files, 7);
  EXPECT_FALSE(has_avdb);
  EXPECT_TRUE(FilesClosed(a));
}

// Registering twice gives two references, one for each database. Closing `a` brings the count from
// 2 to 1, closing `b` from 1 to 0, and only then is the entry destroyed and its record removed.
TEST_F(HistoryManagerTest, ServerEntryReleasedByItsLastUser) {
  g_destroyed = 0;
  ServerEntry* entry = NATV_RegisterShared(&servers_, "SRV");
  entry->destroy = CountDestroy;
  // Names are matched without regard to case, so "srv" finds the entry of "SRV" instead of adding
  // a second one.
  EXPECT_EQ(NATV_RegisterShared(&servers_, "srv"), entry);
  FileHistoryDatabase* a = Make("a");
  a->server_entry = entry;
  FileHistoryDatabase* b = Make("b");
  b->server_entry = entry;
  ASSERT_TRUE(HM_OpenObject(manager_, a, DB_OpenDatabase, DB_CloseDatabase, false).ok());
  ASSERT_TRUE(HM_OpenObject(manager_, b, DB_OpenDatabase, DB_CloseDatabase, false).ok());
  ASSERT_TRUE(HM_Close(manager_, a).ok());
  EXPECT_EQ(g_destroyed, 0);
  ASSERT_EQ(servers_.records.size(), 1u);
  EXPECT_EQ(servers_.records[0].references, 1u);
  ASSERT_TRUE(HM_Close(manager_, b).ok());
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_TRUE(servers_.records.empty());
  // This entry lies on the stack and was never registered. It must be refused before its destroy
  // function is reached, since that would pass it to free.
  ServerEntry stranger = {"OTHER", CountDestroy};
  EXPECT_EQ(NATV_ReleaseShared(&servers_, &stranger).code(), 0x42000Au);
}

TEST_F(HistoryManagerTest, CaseRuleOfTheNameSpaceComesFromTheMessageTable) {
  MessageTable* table = RSC_NewTable(SystemDirectory(ORV_RESOURCE_DIR), "4.0a");
  ASSERT_NE(table, nullptr);
  // Static because a lambda that captures nothing is needed to convert to the plain function
  // pointer of the router.
  static int reported = 0;
  reported = 0;
  StatusRouter before = EH_SetStatusRouter([](StatusReporter*, StatusObject* chain) -> uint32_t {
    ++reported;
    return chain->code;
  });
  FileHistoryDatabase* db = Make("a");
  struct Case {
    int32_t name_space;
    uint32_t rule;
    int reports;
  };
  for (const Case& c : {Case{2, 1, 0}, Case{0, 0, 0}, Case{4, 0, 0}, Case{77, 0, 1}}) {
    reported = 0;
    // 5 is none of the expected rules, so a call that leaves the field untouched fails. The
    // unknown name space 77 must set the rule to 0 and report once, and its number is still
    // stored.
    db->case_sensitive_names = 5;
    HM_SetProperty(db, table, c.name_space);
    EXPECT_EQ(db->name_space, c.name_space);
    EXPECT_EQ(db->case_sensitive_names, c.rule) << c.name_space;
    EXPECT_EQ(reported, c.reports) << c.name_space;
  }
  // The router is global to the process, so the former one is put back for the tests that follow.
  EH_SetStatusRouter(before);
  DB_DeleteDatabase(db);
  RSC_DeleteTable(table);
}

TEST_F(HistoryManagerTest, ManagerNeedsTheSystemControlDatabase) {
  EXPECT_EQ(AP_CreateHistoryManager(nullptr, ".OVC").code(), kApNoManagerDatabase);
  EXPECT_EQ(AP_HistoryManager(), nullptr);
}

}  // namespace
}  // namespace orv::test
