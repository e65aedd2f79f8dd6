// The File History Database's file sets, identity records and checks.
#include "database/core/file_history_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "engine/ct_engine.h"
#include "runtime/byte_order.h"
#include "tests/database/core/db_test_fixture.h"

namespace orv::test {
namespace {

// Checks which file table a version string selects, then how real history sets on disk open under
// different identity records. The table test fills in only the expected version of an unopened
// database and compares the returned definitions row by row. The other tests start from a set that
// the fixture creates for owner "SRV/VOL1:" in one directory. They open further handles on that
// directory, alter records through one handle, and read the verdict, found version and stored
// owner from DB_OpenDatabase on another.
struct FileLine {
  uint32_t kind;
  int16_t number;
  const char* name;
  uint16_t length;
  uint16_t mode;
};

struct MemberLine {
  uint16_t key_length;
  uint16_t key_type;
  uint16_t duplicates;
  uint16_t member;
};

constexpr uint32_t I = kDbIndexFile;
constexpr uint32_t D = kDbDataFile;

// Rows are compared by position, so they must stand in the order of the definition. This list has
// no members 4 and 5; its last row is member 6.
const std::vector<MemberLine> kNew = {{8, 0, 0, 1}, {8, 0, 0, 2}, {8, 0, 0, 3}, {2, 0, 0, 6}};
const std::vector<MemberLine> kOld = {{20, 0, 0, 1}, {268, 0, 1, 2}, {16, 0, 0, 3},
                                      {2, 1, 0, 4},  {4, 0, 0, 5},   {2, 0, 0, 6}};

struct SetLine {
  const char* version;
  std::vector<FileLine> files;
  const std::vector<MemberLine>* members;
};

TEST(HistoryFileSets, EveryVersion) {
  const std::vector<FileLine> v30s = {{I, 27, "AVNX", 4, 0x13},  {D, 20, "AVPA", 2, 0x17},
                                      {D, 26, "AVDB", 2, 0x17},  {D, 21, "AVFC", 284, 0x13},
                                      {D, 23, "AVFS", 28, 0x13}, {D, 22, "AVFH", 16, 0x13},
                                      {D, 24, "AVFT", 96, 0x13}, {D, 25, "AVLN", 2, 0x17}};
  std::vector<FileLine> v20 = v30s;
  // Erases by position: index 2 is AVDB only while v30s keeps its row order. The seven remaining
  // files serve 3.0a and all the 2.0 versions.
  v20.erase(v20.begin() + 2);  // no AVDB
  // Differs from v20 in three ways: no AVLN, AVFC records of 40 bytes instead of 284, and AVFT
  // records of 56 instead of 96.
  const std::vector<FileLine> v18 = {{I, 27, "AVNX", 4, 0x13},  {D, 20, "AVPA", 2, 0x17},
                                     {D, 21, "AVFC", 40, 0x13}, {D, 23, "AVFS", 28, 0x13},
                                     {D, 22, "AVFH", 16, 0x13}, {D, 24, "AVFT", 56, 0x13}};
  const SetLine sets[] = {
      {"4.0a",
       {{I, 27, "AVNX", 4, 0x13},
        {D, 20, "AVPA", 12, 0x17},
        {D, 26, "AVDB", 2, 0x17},
        {D, 21, "AVFC", 32, 0x17},
        {D, 23, "AVFS", 36, 0x17},
        {D, 22, "AVFH", 16, 0x13}},
       &kNew},
      {"3.0s", v30s, &kOld}, {"3.0a", v20, &kOld}, {"2.0a", v20, &kOld}, {"2.0b", v20, &kOld},
      {"2.0c", v20, &kOld},  {"2.0d", v20, &kOld}, {"1.8a", v18, &kOld}, {"0.0a", v18, &kOld},
  };
  for (const SetLine& set : sets) {
    SCOPED_TRACE(set.version);
    FileHistoryDatabase probe;
    std::strcpy(probe.expected_version, set.version);
    const DatabaseFileDef* def = HM_HistoryFileDefinitions(&probe);
    ASSERT_NE(def, nullptr);
    size_t i = 0;
    for (; def[i].base_name != nullptr; ++i) {
      // Stops before set.files[i] would read past the expected rows. With the six files of 4.0a, a
      // seventh definition ends the test here; too few are caught by the count after the loop.
      ASSERT_LT(i, set.files.size());
      const FileLine& want = set.files[i];
      EXPECT_EQ(def[i].kind, want.kind) << i;
      EXPECT_EQ(def[i].relative_number, want.number) << i;
      EXPECT_STREQ(def[i].base_name, want.name) << i;
      EXPECT_EQ(def[i].length, want.length) << i;
      EXPECT_EQ(def[i].mode, want.mode) << i;
      EXPECT_EQ(def[i].extension_size, 1048) << i;
      if (want.kind == I) {
        // The count is 6 even for 4.0a, whose list has only four rows before its end. The walk
        // below therefore stops at the zero key length and not at this count.
        EXPECT_EQ(def[i].member_count, 6);
        std::vector<MemberLine> members;
        for (const DatabaseMemberDef* m = def[i].members; m->key_length != 0; ++m) {
          members.push_back({m->key_length, m->key_type, m->duplicates, m->member});
        }
        ASSERT_EQ(members.size(), set.members->size());
        for (size_t k = 0; k < members.size(); ++k) {
          EXPECT_EQ(members[k].key_length, (*set.members)[k].key_length) << k;
          EXPECT_EQ(members[k].key_type, (*set.members)[k].key_type) << k;
          EXPECT_EQ(members[k].duplicates, (*set.members)[k].duplicates) << k;
          EXPECT_EQ(members[k].member, (*set.members)[k].member) << k;
        }
      }
    }
    EXPECT_EQ(i, set.files.size());
  }
  // The letter counts as well as the number: 3.0a and 3.0s have a set, 3.0b has none.
  for (const char* none : {"4.0b", "3.0b", "5.0a", "1.0a"}) {
    FileHistoryDatabase probe;
    std::strcpy(probe.expected_version, none);
    EXPECT_EQ(HM_HistoryFileDefinitions(&probe), nullptr) << none;
  }
}

class HistorySet : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ::mkdir(dir_.c_str(), 0700);
    FileHistoryDatabase* db = Open("SRV/VOL1:");
    // Creating leaves an update bracket open, so DB_EndUpdate follows without a DB_BeginUpdate of
    // its own.
    ASSERT_TRUE(DB_CreateDatabase(db).ok());
    ASSERT_TRUE(DB_EndUpdate(db).ok());
  }
  FileHistoryDatabase* Open(const char* owner, const char* version = "4.0a") {
    Status status;
    FileHistoryDatabase* db =
        HM_NewHistoryDatabase(SystemDirectory(dir_), owner, version, ".OVC", &status);
    EXPECT_NE(db, nullptr) << std::hex << status.code();
    if (db != nullptr) made_.push_back(db);
    return db;
  }
  // Writes a raw record into data file `number` with a key value on `key`.
  void AddRecord(FileHistoryDatabase* db, int16_t number, const std::vector<uint8_t>& bytes,
                 int16_t key_number, const std::vector<uint8_t>& key_value) {
    ASSERT_TRUE(DB_OpenDatabaseFiles(db).ok());
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    // The buffer is requested with 512 bytes and the copy below checks no length, so callers must
    // pass records that fit.
    DbDataFilePtr file(DB_NewDataFile(db, true, number, 512));
    std::memcpy(file->buffer, bytes.data(), bytes.size());
    file->length = static_cast<uint16_t>(bytes.size());
    ASSERT_TRUE(DB_WriteRecord(file.get()).ok());
    DbKeyPtr key(DB_NewKey(db, key_number, static_cast<uint16_t>(key_value.size()), false, false));
    std::memcpy(key->value, key_value.data(), key_value.size());
    // The key can take the position only after DB_WriteRecord, since that call gives the new
    // record its place in the file.
    key->position = file->position;
    ASSERT_TRUE(DB_AddKeyValue(key.get()).ok());
    ASSERT_TRUE(DB_EndUpdate(db).ok());
    ASSERT_TRUE(DB_CloseDatabaseFiles(db).ok());
  }
  void DropVersionText(FileHistoryDatabase* db) {
    ASSERT_TRUE(DB_OpenDatabaseFiles(db).ok());
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    DbKeyPtr key(DB_NewKey(db, kHistoryIdentityKey, 2, false, false));
    StoreBe16(key->value, kHistoryVersionTextType);
    // The key must be found before it can be deleted. Only the index entry is removed here; no
    // call deletes the record it pointed to.
    ASSERT_TRUE(DB_FindKey(key.get()).ok());
    ASSERT_TRUE(DB_DeleteKey(key.get()).ok());
    ASSERT_TRUE(DB_EndUpdate(db).ok());
    ASSERT_TRUE(DB_CloseDatabaseFiles(db).ok());
  }
  static std::vector<uint8_t> Identity(const char* version) {
    std::vector<uint8_t> r(20, 0);
    std::memcpy(r.data(), kHistoryIdentityText, sizeof kHistoryIdentityText);
    // The version goes into bytes 14 and 15, low byte first, while key values are stored high byte
    // first. It is written after the text so that the copy cannot overwrite it.
    StoreLe16(r.data() + 14, DB_EncodeVersion(version));
    return r;
  }
};

TEST_F(HistorySet, CreatedSetCarriesVersionAndOwnerRecords) {
  EXPECT_TRUE(Exists("AVNX.OVC"));
  EXPECT_TRUE(Exists("AVDB.OVC"));
  FileHistoryDatabase* db = Open("srv/vol1:");  // the owner compares without case
  Status s = DB_OpenDatabase(db);
  ASSERT_TRUE(s.ok()) << std::hex << s.code();
  EXPECT_STREQ(db->found_version, "4.0a");
  EXPECT_STREQ(db->stored_owner, "SRV/VOL1:");
  // The type-5 record as stored: the text padded to 6 bytes.
  DbDataFilePtr file(DB_NewDataFile(db, true, kHistoryIdentityFile, 16));
  DbKeyPtr key(DB_NewKey(db, kHistoryIdentityKey, 2, false, false));
  StoreBe16(key->value, kHistoryVersionTextType);
  ASSERT_TRUE(DB_FindKey(key.get()).ok());
  ASSERT_TRUE(DB_ReadRecord(file.get(), key->position).ok());
  EXPECT_EQ(std::vector<uint8_t>(file->buffer, file->buffer + file->length),
            (std::vector<uint8_t>{'4', '.', '0', 'a', 0, 0}));
  EXPECT_TRUE(DB_CloseDatabase(db).ok());
}

TEST_F(HistorySet, OwnerMismatchKeepsTheSetClosed) {
  FileHistoryDatabase* db = Open("SRV/VOL2:");
  Status s = DB_OpenDatabase(db);
  // A Status is true when it holds an error, the reverse of ok().
  ASSERT_TRUE(s);
  EXPECT_EQ(s.code(), kDbHistoryOwnerMismatch);
  EXPECT_EQ(s.code(), 0x80028u);
  // The owner read from the set is kept although the open was refused, so a caller can report
  // whose set it is.
  EXPECT_STREQ(db->stored_owner, "SRV/VOL1:");
  for (DatabaseFile** f = db->files; *f != nullptr; ++f) EXPECT_EQ((*f)->open_count, 0) << f - db->files;
}

TEST_F(HistorySet, TypeTwoRecordWinsAndOlderVersionIsRefused) {
  FileHistoryDatabase* writer = Open("SRV/VOL1:");
  // Two bytes precede the identity here, making 22 bytes with the version at offset 16. They stay
  // zero: the type 2 is given by the key value 0x00, 0x02. The set still has its 4.0a text record,
  // so finding 3.0a shows that the type-2 record takes precedence.
  std::vector<uint8_t> record = {0, 0};
  const std::vector<uint8_t> identity = Identity("3.0a");
  record.insert(record.end(), identity.begin(), identity.end());
  AddRecord(writer, kHistoryPathFile, record, kHistoryIdentityKey, {0x00, 0x02});
  FileHistoryDatabase* db = Open("SRV/VOL1:");
  Status s = DB_OpenDatabase(db);
  ASSERT_TRUE(s);
  EXPECT_EQ(s.code(), 0x8001Au);
  EXPECT_STREQ(db->found_version, "3.0a");
}

TEST_F(HistorySet, VersionFromAQvkRecordWhenNoIdentityRecordExists) {
  FileHistoryDatabase* writer = Open("SRV/VOL1:");
  DropVersionText(writer);
  FileHistoryDatabase* bare = Open("SRV/VOL1:");
  EXPECT_TRUE(DB_OpenDatabase(bare));  // no version at all
  EXPECT_STREQ(bare->found_version, "");
  // This identity has no two leading bytes and hangs on the path key under a four-byte value, with
  // no entry under the identity key. The failed open just before shows that the version found next
  // can come only from this record.
  AddRecord(writer, kHistoryPathFile, Identity("4.0a"), kHistoryPathKey, {0, 0, 0, 9});
  FileHistoryDatabase* db = Open("SRV/VOL1:");
  Status s = DB_OpenDatabase(db);
  ASSERT_TRUE(s.ok()) << std::hex << s.code();
  EXPECT_STREQ(db->found_version, "4.0a");
  EXPECT_TRUE(DB_CloseDatabase(db).ok());
}

}  // namespace
}  // namespace orv::test
