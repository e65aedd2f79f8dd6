// The System Control Database: its file set, version record, check (with
// the choice of the current library), opening from another process and
// the database check.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "database/check/db_check.h"
#include "database/core/db_data_file.h"
#include "database/core/db_status.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/core/record_catalogue.h"
#include "runtime/error_log.h"
#include "runtime/path_ops.h"
#include "runtime/status_reporter.h"
#include "tests/database/control/scd_fixture.h"

// Checks what a System Control Database leaves on disk and what a later opener makes of it.
// Typically one object creates a set in the fixture's directory, changes it inside an update
// bracket and closes it; a second object on the same directory then opens it, so the expected
// values come from the files and not from the first object's memory. Opening runs the check, which
// compares versions, settles the current library and sets the valid flag. The file-set tests need
// no files: they put a version into a bare object and read the definitions chosen for it.
extern char** environ;

namespace orv {
namespace {

using test::RecordBytes;

class SystemControlDb : public test::ScdTest {
 protected:
  // Adds library records of one type (60-byte DBMEDIA_LIB or 20-byte DBBACKUP).
  void AddLibraries(SystemControlDatabase* db, std::vector<const char*> names,
                    DbTable* (*make)(Database*, int16_t) = DB_NewMediaLibTable,
                    size_t length = kMediaLibRecordLength) {
    // Expects the files of db to be closed on entry and leaves them closed, with the update ended,
    // so another object can open the set afterwards. A failed ASSERT here returns from this helper
    // only; the calling test runs on.
    ASSERT_TRUE(DB_OpenDatabaseFiles(db).ok());
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    DbTable* table = make(db, kScdTypeCodeKey);
    for (const char* name : names) {
      // The name goes at offset 0 of the record. EXPECT rather than ASSERT lets a failed add still
      // reach the table's deletion and the end of the update.
      EXPECT_TRUE(Add(table, RecordBytes(length).Text(0, name).bytes).ok()) << name;
    }
    DB_DeleteTable(table);
    ASSERT_TRUE(DB_EndUpdate(db).ok());
    ASSERT_TRUE(DB_CloseDatabaseFiles(db).ok());
  }

  std::vector<uint8_t> FileBytes(const std::string& name) {
    std::ifstream in(File(name), std::ios::binary);
    // A file that cannot be opened yields an empty vector, not an error, so callers must check the
    // size before indexing.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Sets the version an object asks for without opening anything; the definitions are chosen from
  // this field. A text too long for the field is cut and still terminated.
  static void Expect(SystemControlDatabase* probe, const char* version) {
    std::snprintf(probe->expected_version, sizeof(probe->expected_version), "%s", version);
  }
};

TEST_F(SystemControlDb, AFreshSetHasItsSixFilesOwnerAndGroupOnly) {
  ASSERT_NE(CreatedScd(), nullptr);
  for (const char* name : {"ASNX.OVC", "ASDB.OVC", "ASMD.OVC", "ASMS.OVC", "ASJN.OVC",
                           "ASJB.OVC"}) {
    struct stat st;
    ASSERT_EQ(::stat(File(name).c_str(), &st), 0) << name;
    // Masks the three permission bits for others: 0660 gives 0 and passes, 0664 gives 4 and fails.
    EXPECT_EQ(st.st_mode & 0007, 0u) << name << " is open to others";
  }
}

TEST_F(SystemControlDb, AFreshSetHoldsTheVersionRecordAt518AndReadsBackAs40a) {
  ASSERT_NE(CreatedScd(), nullptr);
  // The first record of "ASDB": u16 0, then 8192 ("4.0a"), little-endian.
  const std::vector<uint8_t> bytes = FileBytes("ASDB.OVC");
  // Must stop the test on a short file, since the iterators below would otherwise run past the end
  // of the vector. The range covers offsets 518 to 521; 522 is its exclusive end.
  ASSERT_GE(bytes.size(), 522u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 518, bytes.begin() + 522),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x20}));

  SystemControlDatabase* other = MakeScd();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(DB_OpenDatabaseFiles(other).ok());
  {
    // The inner scope ends the data file object's life before the version is read through the
    // database and the files are closed. The length of 4 is the record's two 16-bit values.
    DbDataFilePtr file(DB_NewDataFile(other, true, kScdVarFile, kScdVersionBufferSize));
    ASSERT_TRUE(DB_ReadRecord(file.get(), kScdVersionPosition).ok());
    EXPECT_EQ(file->length, 4);
  }
  ASSERT_TRUE(DB_ReadControlVersion(other).ok());
  EXPECT_STREQ(other->found_version, "4.0a");
  ASSERT_TRUE(DB_CloseDatabaseFiles(other).ok());
}

TEST_F(SystemControlDb, FileSetsFollowTheVersion) {
  struct Case {
    const char* version;
    size_t files;
    // The count the definition states, which can exceed the members listed: 2.0d declares 10 but
    // lists 7, 3.0a lists 9, and only 3.0s and 4.0a list as many as they declare.
    uint16_t declared_members;
    std::vector<uint16_t> member_key_lengths;  // in definition order
  };
  const std::vector<uint16_t> old_members = {2, 2, 2, 2, 6, 36, 2};
  const Case cases[] = {
      {"0.0a", 2, 10, old_members},
      {"1.8a", 2, 10, old_members},
      {"2.0d", 2, 10, old_members},
      {"2.0z", 2, 10, old_members},
      {"3.0a", 2, 10, {2, 2, 2, 2, 6, 36, 37, 2, 32}},
      {"3.0s", 2, 10, {2, 2, 2, 2, 6, 36, 37, 2, 32, 4}},
      {"4.0a", 6, 13, {2, 2, 2, 2, 4, 36, 37, 2, 32, 4, 20, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SystemControlDatabase probe;
    Expect(&probe, c.version);
    const DatabaseFileDef* defs = DB_ControlFileDefinitions(&probe);
    ASSERT_NE(defs, nullptr);
    size_t count = 0;
    while (defs[count].base_name != nullptr) ++count;
    EXPECT_EQ(count, c.files);
    EXPECT_STREQ(defs[0].base_name, "ASNX");
    EXPECT_EQ(defs[0].relative_number, 5);
    EXPECT_EQ(defs[0].member_count, c.declared_members);
    std::vector<uint16_t> lengths;
    // The member list ends at a key length of 0. Walking by member_count would overrun the shorter
    // old lists.
    for (const DatabaseMemberDef* m = defs[0].members; m->key_length != 0; ++m) {
      lengths.push_back(m->key_length);
      // Only member 7 accepts duplicate keys, in old and current sets alike.
      EXPECT_EQ(m->duplicates, m->member == 7 ? 1 : 0);
      // Old sets: member 4 was of key type 1.
      EXPECT_EQ(m->key_type, (m->member == 4 && c.files == 2) ? 1 : 0);
    }
    EXPECT_EQ(lengths, c.member_key_lengths);
    EXPECT_STREQ(defs[1].base_name, "ASDB");
    EXPECT_EQ(defs[1].mode, 0x017);
  }
  // A version without a file set gives null definitions, and creating a set for it fails with a
  // status instead of producing files.
  SystemControlDatabase unknown;
  Expect(&unknown, "5.0a");
  EXPECT_EQ(DB_ControlFileDefinitions(&unknown), nullptr);
  Status status;
  EXPECT_EQ(test::NewScd(dir_, &status, "5.0a"), nullptr);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kDbNoDefinitions));
}

TEST_F(SystemControlDb, TheCurrentSetInOrder) {
  SystemControlDatabase probe;
  Expect(&probe, "4.0a");
  const DatabaseFileDef* d = DB_ControlFileDefinitions(&probe);
  struct Row {
    const char* name;
    uint32_t kind;
    int16_t number;
    uint16_t length;
    uint16_t mode;
  };
  const Row rows[] = {{"ASNX", kDbIndexFile, 5, 2, 0x013},  {"ASDB", kDbDataFile, 1, 2, 0x017},
                      {"ASMD", kDbDataFile, 2, 248, 0x013}, {"ASMS", kDbDataFile, 3, 192, 0x013},
                      {"ASJN", kDbIndexFile, 19, 4, 0x013}, {"ASJB", kDbDataFile, 4, 84, 0x017}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(d[i].base_name, rows[i].name);
    EXPECT_EQ(d[i].kind, rows[i].kind);
    EXPECT_EQ(d[i].relative_number, rows[i].number);
    EXPECT_EQ(d[i].length, rows[i].length);
    EXPECT_EQ(d[i].mode, rows[i].mode);
    EXPECT_EQ(d[i].extension_size, 1048);
  }
  // Entry 4 is ASJN, an index file like ASNX, but it declares no members while ASNX declares 13.
  EXPECT_EQ(d[4].member_count, 0);
}

TEST_F(SystemControlDb, ASetStamped30sFailsTheCheckOfA40aObject) {
  SystemControlDatabase* db = UpdatingScd();
  ASSERT_NE(db, nullptr);
  // The version written to the set is taken from found_version, so changing that field first
  // stamps the files as 3.0s while the opener below still expects 4.0a.
  std::snprintf(db->found_version, sizeof(db->found_version), "3.0s");
  ASSERT_TRUE(DB_WriteControlVersion(db).ok());
  ASSERT_TRUE(DB_EndUpdate(db).ok());
  ASSERT_TRUE(DB_CloseDatabaseFiles(db).ok());

  SystemControlDatabase* other = MakeScd();
  Status status = DB_OpenDatabase(other);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kDbWrongVersion)) << std::hex << status.code();
  EXPECT_EQ(other->valid, 0u);
}

TEST_F(SystemControlDb, TheCheckTakesTheFirstLibraryInKeyOrder) {
  SystemControlDatabase* db = CreatedScd();
  // ZETA is added before ALPHA, so taking the first record by position instead of by key would
  // choose the wrong library.
  AddLibraries(db, {"ZETA", "ALPHA"});
  // A DBBACKUP record whose name sorts first is of another type.
  AddLibraries(db, {"AAA"}, DB_NewBackupTable, kBackupRecordLength);
  SystemControlDatabase* other = MakeScd();
  ASSERT_TRUE(DB_OpenDatabase(other).ok());
  EXPECT_STREQ(other->current_library, "ALPHA");
  EXPECT_EQ(other->valid, 1u);
}

TEST_F(SystemControlDb, TheCheckKeepsANamedLibrary) {
  SystemControlDatabase* db = CreatedScd();
  AddLibraries(db, {"ALPHA", "BETA"});
  SystemControlDatabase* other = MakeScd();
  // The name has to be set before the open, because the check runs inside it. BETA sorts second,
  // so a check that ignored the name would end with ALPHA.
  DB_SetCurrentLibrary(other, "BETA");
  ASSERT_TRUE(DB_OpenDatabase(other).ok());
  EXPECT_STREQ(other->current_library, "BETA");
}

TEST_F(SystemControlDb, ANamedLibraryThatNoRecordHasFailsTheCheckAndStays) {
  SystemControlDatabase* db = CreatedScd();
  AddLibraries(db, {"ALPHA"});
  SystemControlDatabase* other = MakeScd();
  DB_SetCurrentLibrary(other, "GONE");
  Status status = DB_OpenDatabase(other);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kDbNotFound)) << std::hex << status.code();
  // Tells a wrong name apart from a set with no library at all: ALPHA exists here, yet the check
  // neither falls back to it nor clears the name.
  EXPECT_FALSE(STATUS_HasCode(status.get(), kDbNoMediaLibrary));
  EXPECT_STREQ(other->current_library, "GONE");
  EXPECT_EQ(other->valid, 0u);
}

TEST_F(SystemControlDb, NoLibraryAtAllEndsWithDb55) {
  ASSERT_NE(CreatedScd(), nullptr);
  SystemControlDatabase* other = MakeScd();
  Status status = DB_OpenDatabase(other);
  ASSERT_TRUE(status);
  // Follows the status chain to its end, because the code expected here is that of the last entry,
  // not the first. The ASSERT above keeps this from starting at null.
  const StatusObject* last = status.get();
  while (last->next != nullptr) last = last->next;
  EXPECT_EQ(last->code, kDbNoMediaLibrary);
  EXPECT_STREQ(other->current_library, "");
  EXPECT_EQ(other->valid, 0u);
}

TEST_F(SystemControlDb, AfterTheCheckTheErrorLogIsOrvLogInTheDirectory) {
  SystemControlDatabase* db = CreatedScd();
  AddLibraries(db, {"ALPHA"});
  PathName* log_path = PATH_New(kPathDefaultCapacity);
  // Starts the log at a path outside the set's directory, so the comparison at the end passes only
  // if the open has moved it.
  PATH_ParseFullName(log_path, "/elsewhere/LOG.TXT");
  ErrorLog* log = EH_OpenLogObject(log_path);
  StatusReporter reporter{};
  reporter.error_log = log;
  StatusReporter* before = STATUS_GetReporter();
  STATUS_SetReporter(&reporter);
  SystemControlDatabase* other = MakeScd();
  Status status = DB_OpenDatabase(other);
  // The reporter lives on this test's stack, so the previous one is restored before the ASSERT
  // below can return and leave a dangling pointer.
  STATUS_SetReporter(before);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  // Appends to a clone, leaving the database object's own directory path unchanged.
  PathName* expected = PATH_Clone(other->directory);
  PATH_Append(expected, "ORV_LOG");
  EXPECT_STREQ(PATH_FullText(log->path), PATH_FullText(expected));
  PATH_Delete(expected);
  EH_CloseLogObject(log);
}

TEST_F(SystemControlDb, AnotherProcessOpensTheSet) {
  SystemControlDatabase* db = CreatedScd();
  AddLibraries(db, {"SHARED"});
  // This process keeps the set open (shared, read only) meanwhile.
  ASSERT_TRUE(DB_OpenDatabase(db).ok());

  const std::string output = scratch_.File("child.txt");
  std::string program = test::TestProgram("scd_open_child");
  // posix_spawn takes an array of non-const char pointers, so the arguments are copied into local
  // strings that outlive the call.
  std::string dir = dir_;
  std::string out = output;
  char* argv[] = {program.data(), dir.data(), out.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int wait_status = 0;
  ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  // The exit code is meaningful only after a normal exit; a child ended by a signal fails here
  // first.
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  std::ifstream in(output);
  std::string version, library;
  // The child writes two lines: the version it found, then the current library.
  std::getline(in, version);
  std::getline(in, library);
  EXPECT_EQ(version, "4.0a");
  EXPECT_EQ(library, "SHARED");
}

TEST_F(SystemControlDb, TheDatabaseCheckWithNothingToRepairIsClean) {
  SystemControlDatabase* db = CreatedScd();
  AddLibraries(db, {"ALPHA"});
  ASSERT_TRUE(DB_OpenDatabase(db).ok());
  DbCheck* check = DB_NewCheck(0, db, nullptr);
  Status status = DB_OpenCheckReport(check);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  status = DB_RunCheck(check);
  // A run that finds nothing to repair reports a code of its own, so the code is compared instead
  // of testing ok().
  EXPECT_EQ(status.code(), kDbCheckClean) << std::hex << status.code();
  status.reset();
  DB_DeleteCheck(check);
}

}  // namespace
}  // namespace orv
