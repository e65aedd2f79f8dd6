// Creating, checking, opening, closing, renaming and removing a database's
// file set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "database/core/database.h"
#include "tests/engine/ct_test_support.h"
#include "tests/database/core/db_test_fixture.h"

namespace orv {
namespace {

using test::Codes;

// Takes a three-file database set through its life on disk and checks the returned status chains,
// the counters in the database object and the files themselves. Created leaves a finished, closed
// set in the fixture's directory, while Make only builds an object that names one, so a test can
// pair files and object freely, for example with different versions. Creating a set ends inside an
// update bracket, and DB_EndUpdate must follow to close the files and let go of the lock.
constexpr StatusCode kNtExists = MakeStatusCode(kModuleNt, 17);
const char* kSetFiles[] = {"TDAT.TST", "TIDX.TST", "TVAR.TST"};

class DatabaseSet : public test::DbTest {};

// StopAtIndex gets the stop flag as its argument and has no room for a counter, so it counts here.
// Set this to 0 before each walk.
int g_calls = 0;
// Callbacks for the DB_ForEachFile forms. Until ends a walk by its status at relative number 2.
// StopAtIndex returns a status for each file but raises the flag only at the index file, which
// tells stopping on a status apart from stopping on the flag.
struct Count {
  static Status Until(DatabaseFile* file, void* argument) {
    int* calls = static_cast<int*>(argument);
    ++*calls;
    if (file->def->relative_number != 2) return nullptr;
    return STATUS_New(MakeStatusCode(kModuleDb, 99), nullptr, "");
  }
  static Status StopAtIndex(DatabaseFile* file, uint32_t* flag) {
    ++g_calls;
    if (file->def->kind == kDbIndexFile) *flag = 7;
    return STATUS_New(MakeStatusCode(kModuleDb, 98), nullptr, "");
  }
};


TEST_F(DatabaseSet, CreateLeavesTheSetOpenInAnUpdateStampedWithTheVersion) {
  test::TestDatabase* db = Make("1.0a");
  ASSERT_TRUE(DB_CreateDatabase(db).ok());
  EXPECT_EQ(db->valid, 1u);
  // Creation returns with its bracket still open and the lock held, so the caller owes one
  // DB_EndUpdate.
  EXPECT_EQ(db->update_count, 1u);
  EXPECT_NE(db->lock_handle, kDbLockHandleNone);
  // Update mode is the definition's mode with the bits of 0x111 flipped: 0x013 becomes 0x102, and
  // 0x017 becomes 0x106 for the third file.
  EXPECT_EQ(db->files[0]->mode, 0x102);
  EXPECT_EQ(db->files[1]->mode, 0x102);
  EXPECT_EQ(db->files[2]->mode, 0x106);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db->files[i]->open_count, 1) << i;
  ASSERT_TRUE(DB_EndUpdate(db).ok());
  EXPECT_EQ(db->lock_handle, kDbLockHandleNone);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(db->files[i]->open_count, 0) << i;
    EXPECT_EQ(db->files[i]->mode, db->files[i]->def->mode) << i;
  }
  // Version record: u16 0, then "1.0a" = 1 x 2048 = 0x0800, little-endian, in
  // the first 16-byte slot after the 128-byte header area.
  std::vector<uint8_t> bytes = test::ReadAll(File("TDAT.TST"));
  ASSERT_GE(bytes.size(), 132u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128, bytes.begin() + 132),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x08}));
  for (const char* name : {"TDAT.TST", "TIDX.TST", "TVAR.TST", "TMPTDTST.lck"}) {
    struct stat st;
    ASSERT_EQ(::stat(File(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << name;  // owner and group only
  }
}

TEST_F(DatabaseSet, OpenChecksTheVersionAndOpensEveryFileOnceInItsNormalMode) {
  Created("1.0a");
  test::TestDatabase* db = Make("1.0a");
  ASSERT_TRUE(DB_OpenDatabase(db).ok());
  EXPECT_EQ(db->valid, 1u);
  EXPECT_STREQ(db->found_version, "1.0a");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(db->files[i]->open_count, 1) << i;
    EXPECT_EQ(db->files[i]->mode, db->files[i]->def->mode) << i;
  }
  uint32_t open = 0;
  EXPECT_TRUE(DB_IsFileOpen(db->files[2], &open).ok());
  EXPECT_EQ(open, 1u);
  ASSERT_TRUE(DB_CloseDatabase(db).ok());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db->files[i]->open_count, 0) << i;
  // Closed files can be opened by a second object of the same set.
  test::TestDatabase* other = Make("1.0a");
  EXPECT_TRUE(DB_OpenDatabase(other).ok());
}

TEST_F(DatabaseSet, AMissingFileOrSetGivesDb24AndLeavesNothingOpen) {
  test::TestDatabase* none = Make();
  Status status = DB_OpenDatabase(none);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kDbNtNotFound));
  EXPECT_EQ(STATUS_Last(status.get())->code, kDbSetMissing);
  EXPECT_EQ(none->valid, 0u);

  Created();
  // The version record is in TDAT.TST, which stays, so this shows that the check covers the whole
  // set and not just the file with the version.
  ASSERT_EQ(std::remove(File("TVAR.TST").c_str()), 0);  // the third file
  test::TestDatabase* db = Make();
  status = DB_CheckVersion(db);
  EXPECT_EQ(Codes(status), std::vector<StatusCode>{kDbSetMissing});
  EXPECT_EQ(db->valid, 0u);
  status = DB_OpenDatabase(db);
  EXPECT_EQ(STATUS_Last(status.get())->code, kDbSetMissing);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db->files[i]->open_count, 0) << i;
}

TEST_F(DatabaseSet, AnotherVersionGivesDb26WithFoundAndExpected) {
  Created("3.0s");
  test::TestDatabase* db = Make("4.0a");
  Status status = DB_OpenDatabase(db);
  ASSERT_EQ(Codes(status), std::vector<StatusCode>{kDbWrongVersion});
  ASSERT_EQ(status->argument_count, 4u);
  EXPECT_STREQ(status->arguments[0].text, "Test Database");
  EXPECT_STREQ(status->arguments[2].text, "3.0s");
  EXPECT_STREQ(status->arguments[3].text, "4.0a");
  EXPECT_EQ(db->valid, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db->files[i]->open_count, 0) << i;
}

TEST_F(DatabaseSet, TwoZeroZChecksAsTwoZeroC) {
  Created("2.0c");
  test::TestDatabase* db = Make("2.0z");
  EXPECT_TRUE(DB_CheckVersion(db).ok());
  EXPECT_EQ(db->valid, 1u);
}

TEST_F(DatabaseSet, CreateOverAnExistingFileFailsAndKeepsIt) {
  Created();
  std::vector<uint8_t> before = test::ReadAll(File("TVAR.TST"));
  // With only the third file left, creation gets through the first two before it fails, so there
  // is something to undo.
  ASSERT_EQ(std::remove(File("TDAT.TST").c_str()), 0);
  ASSERT_EQ(std::remove(File("TIDX.TST").c_str()), 0);
  test::TestDatabase* db = Make();
  Status status = DB_CreateDatabase(db);
  // The third file exists: CT-19 and DB-19; the two made before it are removed
  // again, the one that was there is left alone.
  EXPECT_EQ(Codes(status), (std::vector<StatusCode>{DB_EngineStatusCode(kCtDataExists),
                                                     kDbCreateFailed}));
  EXPECT_FALSE(Exists("TDAT.TST"));
  EXPECT_FALSE(Exists("TIDX.TST"));
  EXPECT_EQ(test::ReadAll(File("TVAR.TST")), before);
  // A successful creation would leave a count of 1 and a held lock; a failed one must back out of
  // the bracket as well.
  EXPECT_EQ(db->update_count, 0u);
  EXPECT_EQ(db->lock_handle, kDbLockHandleNone);
}

TEST_F(DatabaseSet, RenameFailingInTheMiddleRenamesEverythingBack) {
  test::TestDatabase* db = Created();
  { std::ofstream blocker(File("TIDX.BAD")); }
  // TDAT.TST is renamed first, then TIDX.TST meets the blocker, so the first rename has to be
  // undone.
  Status status = DB_RenameDatabaseFiles(db, ".BAD");
  EXPECT_EQ(Codes(status), (std::vector<StatusCode>{kNtExists, kDbRenameFailed}));
  ASSERT_EQ(status->next->argument_count, 3u);
  EXPECT_NE(std::string(status->next->arguments[1].text).find("TIDX.TST"), std::string::npos);
  EXPECT_NE(std::string(status->next->arguments[2].text).find("TIDX.BAD"), std::string::npos);
  for (const char* name : kSetFiles) EXPECT_TRUE(Exists(name)) << name;
  EXPECT_FALSE(Exists("TDAT.BAD"));
  // The extension changes only once the whole set is renamed, so the object still names the files
  // that exist.
  EXPECT_STREQ(db->extension, ".TST");

  ASSERT_EQ(std::remove(File("TIDX.BAD").c_str()), 0);
  ASSERT_TRUE(DB_RenameDatabaseFiles(db, ".BAD").ok());
  for (const char* name : {"TDAT.BAD", "TIDX.BAD", "TVAR.BAD"}) EXPECT_TRUE(Exists(name)) << name;
  for (const char* name : kSetFiles) EXPECT_FALSE(Exists(name)) << name;
  EXPECT_STREQ(db->extension, ".BAD");
  EXPECT_TRUE(DB_OpenDatabase(db).ok());  // the object now names the renamed set
}

TEST_F(DatabaseSet, RemoveDeletesEveryFileAndTheLockFile) {
  test::TestDatabase* db = Created();
  ASSERT_TRUE(DB_OpenDatabase(db).ok());
  ASSERT_TRUE(DB_RemoveDatabaseFiles(db).ok());
  for (const char* name : kSetFiles) EXPECT_FALSE(Exists(name)) << name;
  EXPECT_FALSE(Exists("TMPTDTST.lck"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db->files[i]->open_count, 0) << i;
  EXPECT_TRUE(DB_RemoveDatabaseFiles(db).ok());  // missing files are no failure
}

TEST_F(DatabaseSet, ForEachFormsStopAndGather) {
  test::TestDatabase* db = Make();
  int calls = 0;
  Status status = DB_ForEachFileUntil(db, Count::Until, &calls);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Codes(status).size(), 1u);

  uint32_t flag = 0;
  g_calls = 0;
  // The status from the first file does not end this walk; the flag set at the second does,
  // leaving one gathered status per visited file.
  status = DB_ForEachFileWhile(db, Count::StopAtIndex, &flag);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(Codes(status).size(), 2u);  // gathered
  g_calls = 0;
  // The flag still holds 7 from the walk above, yet two calls are expected, so an old value must
  // not stop the walk at the first file.
  status = DB_ForEachFileUntilFlag(db, Count::StopAtIndex, &flag);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(flag, 7u);
}

TEST_F(DatabaseSet, FilePathsAreDirectoryBaseNameAndExtension) {
  test::TestDatabase* db = Make();
  char text[200];
  std::string path = DB_FilePathText(db->files[1], text, sizeof text);
  // Nine characters are the backslash and the eight of the name. On a shorter path the subtraction
  // would wrap and substr would throw.
  EXPECT_EQ(path.substr(path.size() - 9), "\\TIDX.TST");
  std::string lock = LockPathText(db);
  EXPECT_EQ(lock.substr(lock.size() - 13), "\\TMPTDTST.lck");
  EXPECT_EQ(lock.substr(0, lock.size() - 13), path.substr(0, path.size() - 9));
}

}  // namespace
}  // namespace orv
