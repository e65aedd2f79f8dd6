// The installation registry: its stored records and keys, numbering, listing
// and the remembered login.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adminlib/install_registry.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "engine/ct_engine.h"
#include "foundation/password.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the installation registry both through its INSTREG calls and as raw bytes in the
// database. SetUp initialises the engine tables, then makes the database in a scratch directory
// and opens or creates the registry; TearDown undoes this in reverse. Register takes the next
// number and writes a record under it, while StoredRecord goes past the registry calls and returns
// record and key as stored, for comparison with hand-built golden bytes.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CT_ReleaseTables();
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, platform::HostDirectoryToSystem(scratch_.path()).c_str());
    Status status;
    db_ = DB_NewRegistryDatabase(directory, &status);
    ASSERT_NE(db_, nullptr) << std::hex << status.code();
    Status opened = INSTREG_OpenOrCreate(db_);
    ASSERT_TRUE(opened.ok()) << std::hex << opened.code();
  }
  void TearDown() override {
    // The database goes first, while the engine tables it was made on still exist.
    DB_DeleteDatabase(db_);
    CT_CloseAll();
    CT_ReleaseTables();
  }

  // Uses EXPECT because a fatal gtest assertion cannot stand in a function that returns a value.
  uint32_t Register(const std::string& name, const std::string& path) {
    uint32_t number = 0;
    EXPECT_TRUE(INSTREG_NextNumber(db_, &number).ok());
    EXPECT_TRUE(INSTREG_Write(db_, {number, kInstallRegistered, name, path}).ok());
    return number;
  }

  // The stored bytes of the first record found by the key.
  Bytes StoredRecord(bool login, uint32_t number, Bytes* key_value) {
    Bytes bytes;
    EXPECT_TRUE(DB_OpenDatabaseFiles(db_).ok());
    DbTable table;
    if (login) {
      INSTREG_InitLoginTable(&table, db_, kRegistryLoginKey);
    } else {
      INSTREG_InitInstallationTable(&table, db_, kRegistryNumberKey);
      // The number placed in the record is the value DB_FindKey searches for; the login branch
      // takes the first key and ignores the number.
      INSTREG_SetNumber(&table, number);
    }
    Status found = DB_FindRecord(&table, login ? DB_FirstKey : DB_FindKey, nullptr);
    EXPECT_TRUE(found.ok()) << std::hex << found.code();
    if (found.ok()) {
      // Copied before DB_DestroyTable. When nothing is found the result is empty and key_value
      // keeps its old content.
      bytes.assign(table.record->buffer, table.record->buffer + table.record->length);
      key_value->assign(table.current_key->value, table.current_key->value + 4);
    }
    DB_DestroyTable(&table);
    EXPECT_TRUE(DB_CloseDatabaseFiles(db_).ok());
    return bytes;
  }

  test::ScratchDir scratch_;
  Database* db_ = nullptr;
};

TEST_F(RegistryTest, InstallationRecordBytes) {
  ASSERT_EQ(Register("Main", "SRV/SYS:\\K"), 1u);  // a path of 10 characters
  Bytes key;
  Bytes stored = StoredRecord(false, 1, &key);
  // The path starts at 134, so 134 + 10 characters + terminator + two zero bytes make 147.
  Bytes golden(147, 0);
  golden[0] = 1;                 // number 1, little-endian
  golden[4] = 2;                 // state 2
  std::memcpy(&golden[6], "Main", 4);
  std::memcpy(&golden[134], "SRV/SYS:\\K", 10);  // then its terminator and two zero bytes
  EXPECT_EQ(stored, golden);
  // The key holds the number big-endian, unlike the record, so comparing keys byte by byte gives
  // numeric order.
  EXPECT_EQ(key, (Bytes{0x00, 0x00, 0x00, 0x01}));
}

TEST_F(RegistryTest, RememberedLoginBytes) {
  char user[300];
  char password[kPasswordStoredSize];
  // Non-empty start values prove that ReadLogin itself clears both buffers when no login is
  // stored, which counts as success.
  user[0] = 'x';
  password[0] = 'x';
  Status none = INSTREG_ReadLogin(db_, user, sizeof(user), password);
  EXPECT_TRUE(none.ok());
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");

  ASSERT_TRUE(INSTREG_WriteLogin(db_, "ADMIN", "Secret").ok());
  Bytes key;
  Bytes stored = StoredRecord(true, 0, &key);
  // The user name takes 257 bytes, 256 characters and a terminator, so the password starts at 257.
  // It is stored scrambled, and ReadLogin returns it in clear.
  Bytes golden(386, 0);
  std::memcpy(&golden[0], "ADMIN", 5);
  uint8_t scrambled[kPasswordStoredSize];
  PWD_Scramble("Secret", scrambled);
  std::memcpy(&golden[257], scrambled, sizeof(scrambled));
  EXPECT_EQ(stored, golden);
  EXPECT_EQ(key, (Bytes{0x00, 0x00, 0x00, 0x01}));

  // Replaced, not added; read back whole.
  ASSERT_TRUE(INSTREG_WriteLogin(db_, "OTHER", "pw").ok());
  ASSERT_TRUE(INSTREG_ReadLogin(db_, user, sizeof(user), password).ok());
  EXPECT_STREQ(user, "OTHER");
  EXPECT_STREQ(password, "pw");

  // At most 256 characters of user name, always terminated.
  const std::string long_user(300, 'U');
  ASSERT_TRUE(INSTREG_WriteLogin(db_, long_user.c_str(), "pw").ok());
  ASSERT_TRUE(INSTREG_ReadLogin(db_, user, sizeof(user), password).ok());
  // Of 300 characters 256 come back, though the buffer of 300 had room for more.
  EXPECT_EQ(std::string(user), std::string(256, 'U'));
}

TEST_F(RegistryTest, NumberingListingAndTheLoginKeptOut) {
  // Written first to show that the login uses up no installation number: the next Register still
  // gets 1.
  ASSERT_TRUE(INSTREG_WriteLogin(db_, "ADMIN", "pw").ok());
  EXPECT_EQ(Register("One", "SRV/SYS:\\A"), 1u);
  EXPECT_EQ(Register("Two", "SRV/SYS:\\B"), 2u);
  EXPECT_EQ(Register("Three", "SRV/SYS:\\C"), 3u);
  ASSERT_TRUE(INSTREG_Delete(db_, 2).ok());
  uint32_t next = 0;
  ASSERT_TRUE(INSTREG_NextNumber(db_, &next).ok());
  // The gap left by 2 is not filled; the next number follows 3, the highest one left.
  EXPECT_EQ(next, 4u);

  // Writing under the existing number 3 changes that record's state to hidden.
  ASSERT_TRUE(INSTREG_Write(db_, {3, kInstallHidden, "Three", "SRV/SYS:\\C"}).ok());
  std::vector<InstallationEntry> entries;
  ASSERT_TRUE(INSTREG_List(db_, &entries).ok());
  ASSERT_EQ(entries.size(), 1u);  // 3 is hidden, the login is never listed
  EXPECT_EQ(entries[0].number, 1u);
  EXPECT_EQ(entries[0].name, "One");
  EXPECT_EQ(entries[0].path, "SRV/SYS:\\A");

  InstallationEntry found;
  EXPECT_EQ(INSTREG_Find(db_, 2, &found).code(), kDbNotFound);
  // Find still returns a hidden installation that List leaves out.
  ASSERT_TRUE(INSTREG_Find(db_, 3, &found).ok());
  EXPECT_EQ(found.state, kInstallHidden);
}

TEST_F(RegistryTest, LongestPathFits) {
  // The prefix is 9 characters long, so the whole path has exactly kInstallMaxPath.
  const std::string path = "SRV/SYS:\\" + std::string(kInstallMaxPath - 9, 'P');
  ASSERT_EQ(Register("Long", path), 1u);
  InstallationEntry found;
  ASSERT_TRUE(INSTREG_Find(db_, 1, &found).ok());
  EXPECT_EQ(found.path, path);
}

TEST(RegistryAccessorsTest, WithoutTable) {
  EXPECT_EQ(INSTREG_GetState(nullptr), kInstallNoTable);
  EXPECT_EQ(INSTREG_GetNumber(nullptr), 0u);
  // Nothing to compare here: the call only has to return when there is no table.
  INSTREG_SetName(nullptr, "x");
  EXPECT_EQ(INSTREG_SwapBytes32(0x01020304), 0x04030201u);
}

}  // namespace
}  // namespace orv
