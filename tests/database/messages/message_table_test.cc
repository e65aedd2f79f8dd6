// Message tables over the message resource file and their fallback records.
#include "database/messages/message_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_engine.h"
#include "database/core/database.h"
#include "foundation/message_text.h"
#include "runtime/path.h"
#include "platform/host_path.h"
#include "runtime/memory.h"
#include "runtime/path_ops.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// The low half is the message and the high half its group. The built-in texts use the same number:
// type 48, id 0x80018 reads "The <%s> located in <%s> does not exist."
constexpr StatusCode kDbSetMissingCode = 0x80018;
// RSC_AddRecord returns this as its own code for a key already in the index, so the test compares
// it with code() directly.
constexpr StatusCode kCtKeyExistsCode = 0x20002;

// The scratch directory is a host path and is turned into the system's form before parsing. Each
// call builds a new PathName, so two tables over one directory share no path object.
PathName* SystemDirectory(const std::string& host_directory) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(path, platform::HostDirectoryToSystem(host_directory).c_str());
  return path;
}

// A file that cannot be opened gives an empty vector, because the stream iterators then compare
// equal at once. Binary mode keeps the bytes as they lie on disk.
Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// Each test starts with an engine set up anew and a "4.0a" table over a scratch directory that
// holds no resource file yet. Until Create runs, only the built-in fallback records can answer a
// lookup.
class MessageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's tables belong to the process and not to the test object, so anything left by an
    // earlier test goes before CT_Init sets up new ones.
    CT_ReleaseTables();
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    dir_ = scratch_.File("install");
    table_ = RSC_NewTable(SystemDirectory(dir_), "4.0a");
    // The file object exists before any file on disk does; Create and the version checks all work
    // through it.
    ASSERT_NE(table_->file, nullptr);
  }
  // The order matters: the table goes while the engine still stands, then the engine's files are
  // closed, and its own tables are released last.
  void TearDown() override {
    RSC_DeleteTable(table_);
    CT_CloseAll();
    CT_ReleaseTables();
  }

  // Creates the resource file (version record included) and adds `entries`.
  void Create(std::vector<MessageEntry*> entries = {}) {
    // Creating the set leaves an update open, so records can be added straight away without
    // DB_BeginUpdate. The DB_EndUpdate below closes that bracket.
    Status created = DB_CreateDatabase(table_->file);
    ASSERT_TRUE(created.ok()) << std::hex << created.code();
    for (MessageEntry* entry : entries) {
      Status added = RSC_AddRecord(table_->file, entry);
      // EXPECT and not ASSERT, so that a failed add still reaches the free below and the remaining
      // entries are handled too. The caller keeps ownership of an entry after RSC_AddRecord.
      EXPECT_TRUE(added.ok()) << std::hex << added.code();
      RSC_FreeEntry(entry);
    }
    ASSERT_TRUE(DB_EndUpdate(table_->file).ok());
  }

  // Creates the file with `count` text records from id `first` on.
  void CreateTexts(uint32_t count, uint32_t first) {
    std::vector<MessageEntry*> entries;
    // Ids run from first to first + count - 1, all of type 1 with the same text. Create frees the
    // entries.
    for (uint32_t i = 0; i < count; ++i) {
      entries.push_back(RSC_NewTextEntry(1, first + i, "Some message text of a record"));
    }
    Create(entries);
  }

  // The record's data through RSC_Get, or the status code.
  std::pair<StatusCode, Bytes> Get(uint16_t type, uint32_t id) {
    void* data = nullptr;
    uint32_t length = 0;
    Status status = RSC_Get(table_, &data, type, id, &length);
    // A Status tests true when it carries a failure. In that case the out pointer must be null, so
    // there is nothing to free.
    if (status) {
      EXPECT_EQ(data, nullptr);
      return {status.code(), {}};
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The length does not count this extra byte: "Ready" is stored as 6 bytes with its own
    // terminator, and bytes[6] is a further zero that RSC_Get adds to its copy.
    EXPECT_EQ(bytes[length], 0) << "the copy ends with a zero byte";
    // Copied out first because the block belongs to the caller and is freed on the next line.
    Bytes result(bytes, bytes + length);
    MEM_Free(data);
    return {0, result};
  }
  std::string Text(uint16_t type, uint32_t id) {
    auto [code, bytes] = Get(type, id);
    EXPECT_EQ(code, 0u) << std::hex << type << " " << id;
    // A stored text includes its terminator, which is dropped here: 6 bytes give the 5 characters
    // of "Ready". A failed lookup has already failed the expectation above and gives an empty
    // string.
    return bytes.empty() ? std::string() : std::string(bytes.begin(), bytes.end() - 1);
  }

  // Destroyed only after TearDown has run, so the directory outlasts the table and the engine's
  // open files.
  test::ScratchDir scratch_;
  std::string dir_;
  MessageTable* table_ = nullptr;
};

// ---------------------------------------------------------------------------
// Stored layouts.

TEST(ResourceLayout, KeyIsTypeZeroAndIdLittleEndian) {
  uint8_t key[kRscKeySize];
  // The type takes two bytes and the id four, low byte first, with two zero bytes between them: 48
  // is 30 00, and 0x80018 is 18 00 08 00.
  RSC_BuildKey(48, 0x80018, key);
  EXPECT_EQ(Bytes(key, key + 8), (Bytes{0x30, 0x00, 0x00, 0x00, 0x18, 0x00, 0x08, 0x00}));
  // The largest 16-bit type must not spill into the two zero bytes behind it. Type 0xFFFF with id
  // 1 is also the key of the stored version record.
  RSC_BuildKey(0xFFFF, 1, key);
  EXPECT_EQ(Bytes(key, key + 8), (Bytes{0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
  MessageResourceKey decoded = RSC_DecodeKey(key);
  EXPECT_EQ(decoded.type, 0xFFFF);
  EXPECT_EQ(decoded.id, 1u);
}

TEST(ResourceLayout, TextRecordIsHeadThenTextWithTerminator) {
  MessageEntry* entry = RSC_NewTextEntry(1, 0x2D0041, "Ready");
  EXPECT_EQ(entry->length, 6);
  // The 18 bytes are a 12-byte head and 6 bytes of data in one run. The head holds type, two zero
  // bytes, id, length and two more zero bytes.
  EXPECT_EQ(Bytes(entry->record, entry->record + 18),
            (Bytes{0x01, 0x00, 0x00, 0x00, 0x41, 0x00, 0x2D, 0x00, 0x06, 0x00, 0x00, 0x00,
                   'R', 'e', 'a', 'd', 'y', 0x00}));
  ResourceRecordHead head = RSC_DecodeRecordHead(entry->record);
  EXPECT_EQ(head.type, 1);
  EXPECT_EQ(head.id, 0x2D0041u);
  EXPECT_EQ(head.length, 6);
  RSC_FreeEntry(entry);
}

TEST(ResourceLayout, ClassAndHeaderRecordsAreLittleEndianWords) {
  uint8_t bytes[kRscClassRecordSize];
  // Every field becomes a four-byte word, low byte first, whatever its value: 0x1B47 is stored as
  // 47 1B 00 00. Five words make the 20 bytes.
  RSC_EncodeSeverityClass({5, 4, 0x106, 0x1B47, 0xC4F}, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 20),
            (Bytes{0x05, 0, 0, 0, 0x04, 0, 0, 0, 0x06, 0x01, 0, 0, 0x47, 0x1B, 0, 0, 0x4F,
                   0x0C, 0, 0}));
  uint8_t header[kRscHeaderRecordSize];
  // Four words: severity class, title id, text id and recommendation id. Title 0x80000 and text
  // 0x80018 are the ids under which types 32 and 48 hold the words themselves.
  RSC_EncodeMessageHeader({5, 0x80000, 0x80018, 0x80018}, header);
  EXPECT_EQ(Bytes(header, header + 16),
            (Bytes{0x05, 0, 0, 0, 0x00, 0x00, 0x08, 0x00, 0x18, 0x00, 0x08, 0x00, 0x18, 0x00,
                   0x08, 0x00}));
}

// ---------------------------------------------------------------------------
// The fallbacks.

TEST_F(MessageTableTest, FallbacksAreTheBuiltInRecordsInTheirOrder) {
  // Type 8 is a severity class, 32 a title, 16 a message header and 48 a message text. The three
  // classes come first with their titles, then each group's title followed by header and text
  // pairs sharing one id.
  const std::pair<uint16_t, uint32_t> expected[] = {
      {8, 6},         {32, 6},        {8, 5},         {32, 5},        {8, 3},
      {32, 3},        {32, 0x150000}, {16, 0x150001}, {48, 0x150001}, {32, 0x80000},
      {16, 0x80018},  {48, 0x80018},  {16, 0x8001A},  {48, 0x8001A},  {16, 0x80019},
      {48, 0x80019},  {16, 0x80015},  {48, 0x80015},  {32, 0x40000},  {16, 0x4000D},
      {48, 0x4000D},  {16, 0x40002},  {48, 0x40002},  {32, 0x170000}, {16, 0x170009},
      {48, 0x170009}, {16, 0x17000A}, {48, 0x17000A}, {16, 0x17002A}, {48, 0x17002A},
      {16, 0x17002B}, {48, 0x17002B}, {16, 0x170020}, {48, 0x170020}};
  // Newest first: the list walked backwards gives the order they were added.
  std::vector<std::pair<uint16_t, uint32_t>> added;
  // Following next leads to the oldest entry, and previous leads back to the newest. Walking both
  // ways checks both sets of links, as a broken previous link would shorten the collected list.
  const MessageEntry* last = table_->fallbacks;
  while (last != nullptr && last->next != nullptr) last = last->next;
  for (const MessageEntry* e = last; e != nullptr; e = e->previous) {
    added.emplace_back(e->type, e->id);
    // The length is kept twice, in the entry and in the record's encoded head, and the two must
    // agree.
    EXPECT_EQ(RSC_DecodeRecordHead(e->record).length, e->length);
  }
  const std::vector<std::pair<uint16_t, uint32_t>> listed(std::begin(expected),
                                                          std::end(expected));
  EXPECT_EQ(added, listed);
}

TEST_F(MessageTableTest, WithoutAnyFileTheFallbacksAnswer) {
  // Create is not called in this test, so each of these answers comes from the built-in records.
  EXPECT_EQ(Text(48, 0x80018), "The <%s> located in <%s> does not exist.");
  EXPECT_EQ(Text(32, 0x150000), "Resource File Error");
  EXPECT_EQ(Text(32, 0x80000), "Database Error");
  EXPECT_EQ(Text(32, 5), "ERROR");
  EXPECT_EQ(Text(48, 0x80015), "An attempt to open the <%s> file <%s> has failed. ");

  // The class is read as raw bytes and decoded here, since a fallback goes through the same stored
  // layout as a record from the file.
  auto [code, bytes] = Get(8, 5);
  ASSERT_EQ(code, 0u);
  ASSERT_EQ(bytes.size(), kRscClassRecordSize);
  SeverityClass error_class = RSC_DecodeSeverityClass(bytes.data());
  EXPECT_EQ(error_class.class_id, 5u);
  EXPECT_EQ(error_class.kind, 4u);
  EXPECT_EQ(error_class.console_flags, 0x106u);
  EXPECT_EQ(error_class.log_flags, 0x1B47u);
  EXPECT_EQ(error_class.notify_flags, 0xC4Fu);

  // The header ties the records together: class 5 is the type 8 record read above, title 0x80000
  // is the type 32 text "Database Error", and 0x8001A names its own type 48 text.
  auto [header_code, header] = Get(16, 0x8001A);
  ASSERT_EQ(header_code, 0u);
  ASSERT_EQ(header.size(), kRscHeaderRecordSize);
  MessageHeader h = RSC_DecodeMessageHeader(header.data());
  EXPECT_EQ(h.class_id, 5u);
  EXPECT_EQ(h.title_id, 0x80000u);
  EXPECT_EQ(h.text_id, 0x8001Au);
  EXPECT_EQ(h.recommendation_id, 0x8001Au);

  // A record that neither has gives the file's failure: the set is missing.
  auto [missing, nothing] = Get(1, 0x2D0041);
  EXPECT_NE(missing, 0u);
  // The lookup is only required to fail; the reason is taken from the file check, which must carry
  // the missing-set code.
  Status check = RSC_CheckTableFile(table_);
  EXPECT_TRUE(STATUS_HasCode(check.get(), kDbSetMissingCode));
}

TEST_F(MessageTableTest, CurrentTableIsTheMessageTextSource) {
  // RSC_Text takes no table argument and reads whichever table was made current here.
  RSC_SetCurrent(table_);
  EXPECT_EQ(RSC_GetCurrent(), table_);
  EXPECT_EQ(RSC_Text(48, 0x80019).value_or(""),
            "The <%s> located in <%s> is locked by another user.");
  MessageTable* other = RSC_NewTable(SystemDirectory(dir_), "4.0a");
  RSC_DeleteTable(other);  // not current: the current one stays
  EXPECT_EQ(RSC_GetCurrent(), table_);
  // Deleting the current table must also clear the current pointer, or RSC_Text would go on
  // reading freed memory.
  RSC_DeleteTable(table_);
  // TearDown needs a table to delete. Making a new one must not make it current, which the null
  // check that follows also shows.
  table_ = RSC_NewTable(SystemDirectory(dir_), "4.0a");
  EXPECT_EQ(RSC_GetCurrent(), nullptr);
  EXPECT_FALSE(RSC_Text(48, 0x80019).has_value());
}

// ---------------------------------------------------------------------------
// The file.

// The message resource file is the installation's own: its files are taken
// when they are the installation's user's (the owner of their directory,
// whoever reads them) or root's, and a text that names a program the jobs
// start (RSC_GetGuarded) only from files that nobody else may write.
// Anything else gives RSC-4, and the fallbacks name no program.
TEST_F(MessageTableTest, FilesAreTakenOnlyAsTheInstallationUsersOwn) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to give files to other users";
  Create({RSC_NewTextEntry(1, 0x1D0002, "mover")});
  // The directory's owner decides who the installation's user is, so it is given away once and
  // only the files change owner from case to case.
  ASSERT_EQ(::chown(dir_.c_str(), test::kOwnerUser, test::kOwnerGroup), 0);
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool taken;    // by RSC_Get
    bool guarded;  // by RSC_GetGuarded
  } cases[] = {
      {"the installation user's, closed to others' writing", test::kOwnerUser, 0640, true, true},
      {"root's, closed to others' writing", 0, 0644, true, true},
      {"the installation user's, the group may write it", test::kOwnerUser, 0660, true, false},
      {"root's, others may write it", 0, 0646, true, false},
      {"another user's", test::kOtherUser, 0640, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Index and data file get the same owner and mode, so a case does not show which of the two
    // was refused.
    for (const char* name : {"KSTRNDX.RSF", "KSTRDAT.RSF"}) {
      ASSERT_EQ(::chown((dir_ + "/" + name).c_str(), c.owner, test::kOwnerGroup), 0);
      ASSERT_EQ(::chmod((dir_ + "/" + name).c_str(), c.mode), 0);
    }
    // One table serves all the cases, so owner and mode have to be looked at again for each
    // lookup. A verdict kept from the first case would let the last one through.
    auto [code, bytes] = Get(1, 0x1D0002);
    EXPECT_EQ(code, c.taken ? 0u : kRscFileNotGuarded) << std::hex << code;
    void* data = nullptr;
    Status guarded = RSC_GetGuarded(table_, &data, 1, 0x1D0002);
    EXPECT_EQ(guarded.code(), c.guarded ? 0u : kRscFileNotGuarded) << std::hex << guarded.code();
    // The text must arrive exactly when the guarded read is allowed. The null test comes first
    // because strcmp may not be given a null pointer.
    EXPECT_EQ(data != nullptr && std::strcmp(static_cast<const char*>(data), "mover") == 0,
              c.guarded);
    MEM_Free(data);
    // The guard is for that read alone.
    EXPECT_EQ(Get(1, 0x1D0002).first, code);
  }
}

TEST_F(MessageTableTest, FileIsCreatedAtItsVersionReadableByOwnerAndGroupOnly) {
  Create({RSC_NewTextEntry(1, 0x2D0041, "Ready")});
  for (const char* name : {"KSTRNDX.RSF", "KSTRDAT.RSF"}) {
    struct stat st;
    ASSERT_EQ(::stat((dir_ + "/" + name).c_str(), &st), 0) << name;
    // The mask drops the file type bits, leaving the permission bits to match exactly.
    EXPECT_EQ(st.st_mode & 0777, 0660u) << name;
  }
  EXPECT_EQ(::access((dir_ + "/TMPRDRSF.lck").c_str(), F_OK), 0);

  // With valid cleared, the check has to read the version record from the file and set the flag
  // back to 1 itself.
  table_->file->valid = 0;
  Status check = RSC_CheckTableFile(table_);
  EXPECT_TRUE(check.ok()) << std::hex << check.code();
  EXPECT_STREQ(table_->file->found_version, "4.0a");
  EXPECT_EQ(table_->file->valid, 1u);
  EXPECT_EQ(Text(1, 0x2D0041), "Ready");

  // The record as it lies in the data file: head, then data.
  EXPECT_TRUE(Contains(FileBytes(dir_ + "/KSTRDAT.RSF"),
                       Bytes{0x01, 0x00, 0x00, 0x00, 0x41, 0x00, 0x2D, 0x00, 0x06, 0x00, 0x00,
                             0x00, 'R', 'e', 'a', 'd', 'y', 0x00}));
  // The version is an ordinary record: type 0xFFFF, id 1, length 5 for "4.0a" with its terminator,
  // then the text.
  EXPECT_TRUE(Contains(FileBytes(dir_ + "/KSTRDAT.RSF"),
                       Bytes{0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, '4', '.', '0', 'a', 0}));
}

TEST_F(MessageTableTest, OldestVersionUsesItsOwnFileNames) {
  MessageTable* old = RSC_NewTable(SystemDirectory(dir_), "1.0v");
  ASSERT_NE(old->file, nullptr);
  // Create works on table_ alone, so this set is created and its update ended by hand.
  ASSERT_TRUE(DB_CreateDatabase(old->file).ok());
  ASSERT_TRUE(DB_EndUpdate(old->file).ok());
  EXPECT_EQ(::access((dir_ + "/RMCNDX.RSF").c_str(), F_OK), 0);
  EXPECT_EQ(::access((dir_ + "/RMCDAT.RSF").c_str(), F_OK), 0);
  old->file->valid = 0;
  EXPECT_TRUE(RSC_CheckTableFile(old).ok());
  RSC_DeleteTable(old);
  // A table expecting the current names finds no set there.
  EXPECT_TRUE(STATUS_HasCode(RSC_CheckTableFile(table_).get(), kDbSetMissingCode));
}

TEST_F(MessageTableTest, WrongVersionIsReported) {
  Create();
  // "4.0b" differs from the stored "4.0a" in the fourth character, the last one that counts in the
  // comparison. The version found stays in found_version even though the set is refused.
  MessageTable* newer = RSC_NewTable(SystemDirectory(dir_), "4.0b");
  Status check = RSC_CheckTableFile(newer);
  EXPECT_TRUE(STATUS_HasCode(check.get(), 0x8001A));
  EXPECT_STREQ(newer->file->found_version, "4.0a");
  RSC_DeleteTable(newer);
}

// One damaged byte of KSTRNDX.RSF costs the program its texts, never the
// process with a crash: the lookup answers the resource file's failure, or
// ends the process with the engine's fatal code where it has one.
TEST_F(MessageTableTest, DamagedIndexFileIsRefusedNotFollowed) {
  // Enough keys for the root to stand above other nodes, which the case that damages a child
  // pointer relies on.
  CreateTexts(400, 0x2D0000);
  const std::string index = dir_ + "/KSTRNDX.RSF";
  // Read once, after the update has ended. Each case damages a copy of these bytes, so the cases
  // do not add up.
  const Bytes pristine = FileBytes(index);
  // The header holds the root node's file offset from byte 40, low byte first: 00 04 00 would mean
  // 1024. Three bytes cover offsets below 16 MB, ample for this file.
  const uint32_t root = pristine[40] | (pristine[41] << 8) | (pristine[42] << 16);
  struct Case {
    const char* name;
    uint32_t offset;
    Bytes bytes;
    StatusCode engine_status;  // CT-n in the failure; 0: a fatal stop
    int fatal = 0;
  };
  // Values are low byte first: FF 7F is 0x7FFF, and 00 00 F0 00 is offset 0xF00000, about 15 MB
  // and far past the end. Within the root node, the count is at 8, bytes used at 10, the member
  // byte at 13 and the first child at 14.
  const Case cases[] = {
      {"header leaf capacity 0xFFFF", 54, {0xFF, 0xFF}, 0x2000D},
      {"header key length 200", 58, {200, 0}, 0x2002D},
      {"root count 0x7FFF", root + 8, {0xFF, 0x7F}, 0x20024},
      {"root's first child past the end", root + 14, {0, 0, 0xF0, 0}, 0x20024},
      {"root bytes used", root + 10, {1, 0}, 0x20024},
      {"root member byte", root + 13, {3}, 0, 231},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = pristine;
    std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + c.offset);
    {
      // The inner block closes the stream, so the damaged bytes are on disk before the table opens
      // the file.
      std::ofstream out(index, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(damaged.data()),
                static_cast<std::streamsize>(damaged.size()));
    }
    // A new table for each case carries over no verdict from the one before; table_ stays
    // untouched for TearDown.
    MessageTable* table = RSC_NewTable(SystemDirectory(dir_), "4.0a");
    void* data = nullptr;
    if (c.fatal != 0) {
      // A condition with a fatal code of the engine's own ends the process
      // with it (in a child here).
      EXPECT_EXIT((void)RSC_Get(table, &data, 1, 0x2D0000), ::testing::ExitedWithCode(c.fatal),
                  "");
    } else {
      Status status = RSC_Get(table, &data, 1, 0x2D0000);
      EXPECT_EQ(data, nullptr);
      EXPECT_TRUE(STATUS_HasCode(status.get(), c.engine_status)) << std::hex << status.code();
    }
    RSC_DeleteTable(table);
    // Closes the engine's files so that the next case, which rewrites the index, opens it afresh.
    CT_CloseAll();
  }
}

TEST_F(MessageTableTest, FileRecordWinsOverTheFallback) {
  // Both keys also exist among the fallbacks with other words, so the answers show which source
  // was asked first.
  Create({RSC_NewTextEntry(48, 0x80018, "Installed text <%s> <%s>."),
          RSC_NewTextEntry(32, 0x80000, "Database Problem")});
  EXPECT_EQ(Text(48, 0x80018), "Installed text <%s> <%s>.");
  EXPECT_EQ(Text(32, 0x80000), "Database Problem");
  EXPECT_EQ(Text(32, 0x150000), "Resource File Error");  // only in the fallbacks
}

TEST_F(MessageTableTest, AbsentKeyGivesNotFoundWithIdAndType) {
  Create();
  // A pointer that is not null on entry shows that a failed RSC_Get clears it and does not merely
  // leave it alone.
  void* data = reinterpret_cast<void*>(1);
  Status status = RSC_Get(table_, &data, 1, 0x2D0999);
  ASSERT_EQ(status.code(), kRscNotFound);
  EXPECT_EQ(data, nullptr);
  // The arguments are the id, then the type, with letter l for the 32-bit id and h for the 16-bit
  // type.
  ASSERT_EQ(status->argument_count, 2u);
  EXPECT_EQ(status->arguments[0].letter, 'l');
  EXPECT_EQ(status->arguments[0].value, 0x2D0999u);
  EXPECT_EQ(status->arguments[1].letter, 'h');
  EXPECT_EQ(status->arguments[1].value, 1u);
  // Nothing is chained behind it: the file itself was readable and simply has no such key.
  EXPECT_EQ(status->next, nullptr);
}

TEST_F(MessageTableTest, EmptyRecordGivesAnEmptyBlock) {
  Create({RSC_NewEntry(7, 34, nullptr, 0)});
  void* data = nullptr;
  // Starts at 99 so that the 0 expected below must have been written by the call.
  uint32_t length = 99;
  Status status = RSC_Get(table_, &data, 7, 34, &length);
  ASSERT_TRUE(status.ok());
  // An empty record is a success with a block of its own to free, which tells it apart from a
  // missing record's null pointer.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 0u);
  MEM_Free(data);
  // No bytes are needed and none are offered, so a null buffer of size 0 is accepted.
  EXPECT_TRUE(RSC_GetInto(table_, nullptr, 0, 7, 34).ok());
}

TEST_F(MessageTableTest, GetIntoChecksTheCallersBuffer) {
  uint8_t answer[12] = {};
  answer[10] = 4;
  Create({RSC_NewTextEntry(1, 0x2D0041, "Ready"), RSC_NewEntry(5, 0x2D0010, answer, 12)});

  // Exactly the 6 bytes of "Ready" with its terminator. RSC_GetInto asks for no spare byte, unlike
  // the copy from RSC_Get, which adds a zero.
  char exact[6];
  ASSERT_TRUE(RSC_GetInto(table_, exact, sizeof(exact), 1, 0x2D0041).ok());
  EXPECT_STREQ(exact, "Ready");

  char small[8];
  std::memset(small, '#', sizeof(small));
  // The call is told 5 although the array holds 8, so a stray write would show among the #
  // characters without harming other memory.
  Status status = RSC_GetInto(table_, small, 5, 1, 0x2D0041);
  ASSERT_EQ(status.code(), kRscBufferTooSmall);
  ASSERT_EQ(status->argument_count, 4u);
  EXPECT_EQ(status->arguments[2].value, 6u);  // the data length
  EXPECT_EQ(status->arguments[3].value, 5u);  // the buffer size
  EXPECT_EQ(std::string(small, sizeof(small)), "########") << "nothing is copied";

  // A buffer larger than the 12 stored bytes is accepted. Bytes 10 and 11 read back as the
  // little-endian word 4 set above.
  uint8_t record[36] = {};
  ASSERT_TRUE(RSC_GetInto(table_, record, sizeof(record), 5, 0x2D0010).ok());
  EXPECT_EQ(record[10] | (record[11] << 8), 4);

  // A fallback is checked the same way.
  char tiny[4];
  // "Resource File Error" needs 19 characters and a terminator, 20 bytes against the 4 offered.
  EXPECT_EQ(RSC_GetInto(table_, tiny, sizeof(tiny), 32, 0x150000).code(), kRscBufferTooSmall);
}

// The version record of a created set replaced by `version` (its whole text).
class VersionRecordTest : public MessageTableTest {
 protected:
  void ReplaceVersion(const std::string& version) {
    Create();
    ResourceFile* file = table_->file;
    // Create has ended its own update, so the exchange needs a new one.
    ASSERT_TRUE(DB_BeginUpdate(file).ok());
    uint8_t key[kRscKeySize];
    RSC_BuildKey(kRscTypeVersion, kRscVersionId, key);
    // Adding a key that is present fails, so the old key has to leave the index first. A nonzero
    // result means that it was found and removed.
    EXPECT_NE(CT_DeleteUniqueKey(static_cast<int16_t>(file->base_file_number + kRscIndexFile), key),
              0u);
    MessageEntry* entry = RSC_NewTextEntry(kRscTypeVersion, kRscVersionId, version.c_str());
    EXPECT_TRUE(RSC_AddRecord(file, entry).ok());
    RSC_FreeEntry(entry);
    ASSERT_TRUE(DB_EndUpdate(file).ok());
  }
};

TEST_F(VersionRecordTest, ReadAsAtMostItsFirstCharactersWithinTheField) {
  ReplaceVersion("4.0abcdefghijk");  // 15 characters and the terminator: 16 bytes
  Database* db = table_->file;
  // Called through the operations table, so the reading is tested apart from the comparison that
  // RSC_CheckTableFile makes.
  Status read = db->ops->read_version(db);
  ASSERT_TRUE(read.ok()) << std::hex << read.code();
  // The whole six-byte field is compared, not just the text up to the zero: five characters are
  // kept and the sixth byte is the terminator.
  EXPECT_EQ(std::string(db->found_version, sizeof(db->found_version)),
            std::string("4.0ab\0", 6));
  EXPECT_STREQ(db->expected_version, "4.0a") << "the next field is untouched";
  // Versions compare on four characters: the set is accepted.
  db->valid = 0;
  EXPECT_TRUE(RSC_CheckTableFile(table_).ok());
}

TEST_F(VersionRecordTest, OverlongVersionRecordGivesAStatus) {
  ReplaceVersion("4.0a-and-far-too-long");  // 22 bytes: more than a version record holds
  Database* db = table_->file;
  Status read = db->ops->read_version(db);
  // A record this long is refused and not cut to fit, and found_version is left empty. The check
  // below hands on the same code.
  EXPECT_EQ(read.code(), kRscBufferTooSmall);
  EXPECT_STREQ(db->found_version, "");
  EXPECT_EQ(RSC_CheckTableFile(table_).code(), kRscBufferTooSmall);
}

TEST_F(VersionRecordTest, MissingVersionRecordLeavesTheVersionEmpty) {
  Create();
  ResourceFile* file = table_->file;
  ASSERT_TRUE(DB_BeginUpdate(file).ok());
  uint8_t key[kRscKeySize];
  RSC_BuildKey(kRscTypeVersion, kRscVersionId, key);
  // With the key gone nothing else can supply a version, since the fallbacks have no record of
  // that type.
  CT_DeleteUniqueKey(static_cast<int16_t>(file->base_file_number + kRscIndexFile), key);
  ASSERT_TRUE(DB_EndUpdate(file).ok());
  Status read = file->ops->read_version(file);
  EXPECT_EQ(read.code(), kRscNotFound);
  EXPECT_STREQ(file->found_version, "");
}

// ---------------------------------------------------------------------------
// Writing.

TEST_F(MessageTableTest, AddingAPresentKeyFailsAndKeepsTheFirstRecord) {
  Create({RSC_NewTextEntry(1, 0x2D0041, "Ready")});
  ASSERT_TRUE(DB_BeginUpdate(table_->file).ok());
  MessageEntry* again = RSC_NewTextEntry(1, 0x2D0041, "Other");
  // The second record must not replace the first. The lookup at the end still finds "Ready".
  EXPECT_EQ(RSC_AddRecord(table_->file, again).code(), kCtKeyExistsCode);
  RSC_FreeEntry(again);

  // This entry has no record bytes at all, unlike an empty record from RSC_NewEntry, which still
  // has its head. There is nothing to store, hence the not-found code.
  MessageEntry empty{nullptr, nullptr, 1, 0x2D0042, 0, nullptr};
  Status none = RSC_AddRecord(table_->file, &empty);
  EXPECT_EQ(none.code(), kRscNotFound);
  ASSERT_TRUE(DB_EndUpdate(table_->file).ok());
  // The two refused adds must not disturb the update: it ends normally and gives up its lock.
  EXPECT_EQ(table_->file->lock_handle, kDbLockHandleNone);
  EXPECT_EQ(Text(1, 0x2D0041), "Ready");
}

TEST_F(MessageTableTest, LookupsInsideAnUpdateKeepTheBracket) {
  Create();
  ASSERT_TRUE(DB_BeginUpdate(table_->file).ok());
  MessageEntry* entry = RSC_NewTextEntry(1, 1, "CC");
  ASSERT_TRUE(RSC_AddRecord(table_->file, entry).ok());
  RSC_FreeEntry(entry);
  // The record is visible before the update ends, and the lookup must neither end the update nor
  // drop its lock.
  EXPECT_EQ(Text(1, 1), "CC");
  EXPECT_NE(table_->file->lock_handle, kDbLockHandleNone) << "the lock is still held";
  EXPECT_EQ(table_->file->update_count, 1u);
  ASSERT_TRUE(DB_EndUpdate(table_->file).ok());
  // Ending the only open update closes both the index and the data file.
  EXPECT_EQ(table_->file->files[0]->open_count, 0);
  EXPECT_EQ(table_->file->files[1]->open_count, 0);
}

// ---------------------------------------------------------------------------
// Damaged files give a status, never an overflow.

TEST_F(MessageTableTest, RecordStatingMoreDataThanItHoldsIsDamaged) {
  // Each record holds 4 bytes of data behind its head and states `stated`.
  struct Case {
    uint32_t id;
    uint16_t stated;
    StatusCode code;
  };
  const Case cases[] = {
      {0x777, 200, kRscDamagedRecord},
      {0x778, 5, kRscDamagedRecord},  // one byte more than was read
      {0x779, 4, 0},                  // exactly what was read
      {0x77A, 3, 0},
  };
  static const char kData[] = "abc";
  std::vector<MessageEntry*> entries;
  for (const Case& c : cases) {
    MessageEntry* entry = RSC_NewEntry(1, c.id, kData, 4);
    // Bytes 8 and 9 of the head are the stated length, low byte first, so 200 becomes C8 00. The
    // entry's own length stays 4, the amount really stored.
    entry->record[8] = static_cast<uint8_t>(c.stated);
    entry->record[9] = static_cast<uint8_t>(c.stated >> 8);
    entries.push_back(entry);
  }
  MessageEntry* fallback_liar = RSC_NewTextEntry(48, 0x80018, "abc");
  fallback_liar->record[9] = 0x10;  // states 4096 + 4 bytes
  entries.push_back(fallback_liar);
  Create(entries);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.stated);
    auto [code, data] = Get(1, c.id);
    EXPECT_EQ(code, c.code);
    // Larger than any length stated in the cases, so a refusal comes from the record and not from
    // the buffer size.
    char buffer[512] = {};
    EXPECT_EQ(RSC_GetInto(table_, buffer, sizeof(buffer), 1, c.id).code(), c.code);
    if (c.code == 0) {
      // Stating less than is stored is allowed and shortens the answer: 3 gives "abc" without its
      // terminator.
      EXPECT_EQ(data, Bytes(kData, kData + c.stated));
      EXPECT_EQ(std::string(buffer, c.stated), std::string(kData, c.stated));
    }
  }
  // A damaged record that the fallbacks also hold is answered by them.
  EXPECT_EQ(Text(48, 0x80018), "The <%s> located in <%s> does not exist.");
}

TEST_F(MessageTableTest, TruncatedDataFileGivesAStatusForEveryRecordItLost) {
  std::vector<std::pair<uint32_t, std::string>> written;
  std::vector<MessageEntry*> entries;
  for (uint32_t i = 0; i < 20; ++i) {
    // Each text is longer than the one before: the first has 16 characters, the last 17 + 133 =
    // 150. A piece of one record therefore cannot pass for another.
    std::string text = "Message number " + std::to_string(i) + std::string(i * 7, '.');
    written.emplace_back(0x2D0100 + i, text);
    entries.push_back(RSC_NewTextEntry(1, 0x2D0100 + i, text.c_str()));
  }
  Create(entries);
  const std::string data_path = dir_ + "/KSTRDAT.RSF";
  // The data file grows in steps, so its end is free space: cut into the last
  // record's data, then into its head, then ever deeper.
  const Bytes before = FileBytes(data_path);
  const std::string& last = written.back().second;
  const auto at = std::search(before.begin(), before.end(), last.begin(), last.end());
  ASSERT_NE(at, before.end());
  const off_t data_start = static_cast<off_t>(at - before.begin());
  const off_t full = static_cast<off_t>(before.size());
  // The first cut keeps 20 of the last text's 150 characters, the second only half of its 12-byte
  // head. The file is not restored between cuts, so the losses add up.
  for (off_t cut : {data_start + 20, data_start - 6, full / 2, off_t{130}, off_t{64}, off_t{10},
                    off_t{0}}) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(::truncate(data_path.c_str(), cut), 0);
    for (const auto& [id, text] : written) {
      auto [code, bytes] = Get(1, id);
      if (code == 0) {
        // A record that survived must come back whole; shortened or mixed text is not accepted in
        // place of a status.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 1), text);
      }
    }
    EXPECT_NE(Get(1, written.back().first).first, 0u) << "the last record was cut";
  }
}

TEST_F(MessageTableTest, TruncatedIndexFileGivesAStatus) {
  CreateTexts(200, 0x2D0100);
  const std::string index_path = dir_ + "/KSTRNDX.RSF";
  const off_t full = static_cast<off_t>(FileBytes(index_path).size());
  for (off_t cut : {full - 100, full / 2, off_t{600}, off_t{130}, off_t{64}, off_t{10},
                    off_t{0}}) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(::truncate(index_path.c_str(), cut), 0);
    // Every seventh id, 29 lookups for each cut, samples the whole key range. Entries in surviving
    // parts of the index may still be found, so success is allowed if the text is right.
    for (uint32_t i = 0; i < 200; i += 7) {
      auto [code, bytes] = Get(1, 0x2D0100 + i);
      if (code == 0) {
        EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 1), "Some message text of a record");
      }
    }
  }
  // By now the index has been cut to 0 bytes, so even the first record must fail.
  EXPECT_NE(Get(1, 0x2D0100).first, 0u);
  // The fallbacks still answer.
  EXPECT_EQ(Text(32, 0x80000), "Database Error");
}

}  // namespace
}  // namespace orv
