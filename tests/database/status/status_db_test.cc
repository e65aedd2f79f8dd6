// The Status Database on disk: its file set and header, storing chains with
// their arguments and attachments, reading them back, deleting chains with
// their attachment files, trimming by count and purging by age.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "database/core/db_status.h"
#include "database/status/status_db.h"
#include "foundation/operation_id.h"
#include "runtime/path.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/helpers/other_user.h"

namespace orv::test {
namespace {

using Bytes = std::vector<uint8_t>;

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

PathName* HostPath(const std::string& host) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(path, platform::HostDirectoryToSystem(host).c_str());
  return path;
}

struct Failure {
  StatusCode status_code;
  std::vector<StatusCode> codes;
};

void CollectFailure(void* context, const StatusObject* status, Status failure) {
  static_cast<std::vector<Failure>*>(context)->push_back({status->code, Codes(failure)});
}

class StatusDbTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    tmpdir_.emplace("ORV_TMPDIR", scratch_.path().c_str());
    Status status;
    db_ = DB_NewStatusDatabase(SystemDirectory(dir_), "4.0a", 0, ".OVC", &status);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    made_.push_back(db_);
    status = DB_CreateStatusDatabase(db_);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    table_ = DB_NewStatusTable(db_);
    id_ = OperationId{123456, 0x2B290DD4, 0, {0, 0, 0}};
  }
  void TearDown() override {
    DB_DeleteTable(table_);
    if (db_->update_count > 0) {
      EXPECT_TRUE(DB_EndUpdate(db_).ok());
    }
    tmpdir_.reset();
    DbTest::TearDown();
  }

  std::string Attach(const std::string& name) const { return dir_ + "/ATTACH/" + name; }

  // Stores a chain whose statuses were made at `created` (the last one's
  // time is the chain time).
  uint32_t Store(const Status& chain, uint32_t created) {
    for (StatusObject* s = chain.get(); s != nullptr; s = s->next) s->creation_time = created;
    return DB_StoreStatusChain(table_, chain.get(), "JOBCTL", &id_, CollectFailure, &failures_);
  }

  static Status Chain(std::initializer_list<StatusCode> codes) {
    Status chain;
    for (StatusCode code : codes) STATUS_Chain(&chain, STATUS_New(code, nullptr, "%lu", code));
    return chain;
  }

  // (chain time, chain id, link, code) of every record in key order.
  struct Row {
    uint32_t time;
    uint16_t id;
    uint8_t link;
    uint32_t code;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    Status status = DB_ForEachRecord(table_, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      const uint8_t* b = t->record->buffer;
      rows.push_back({LoadLe32(b), LoadLe16(b + 4), b[6], LoadLe32(b + kDbStatusCodeAt)});
      return nullptr;
    });
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return rows;
  }

  // Positions the table on the first record of the chain stored at `time`.
  void Select(uint32_t time, uint16_t id = 1) {
    DB_ResetTableRecord(table_);
    std::memset(table_->record->buffer, 0, table_->record->max_length);
    DB_SetStatusChainPosition(table_, time, id, 0);
    ASSERT_TRUE(DB_FindRecord(table_, DB_FindKey, nullptr).ok());
  }

  StatusDatabase* db_ = nullptr;
  DbTable* table_ = nullptr;
  OperationId id_{};
  std::vector<Failure> failures_;
  std::optional<test::ScopedEnv> tmpdir_;
};

// A new set whose first header write fails (its data file's undo journal
// cannot be made: a directory stands in its place) is removed again: no file
// of it is left, the lock is let go, and the next creation makes it whole.
TEST_F(StatusDbTest, ANewSetWhoseFirstHeaderWriteFailsLeavesNoFile) {
  const std::string fresh = dir_ + "/fresh";
  std::filesystem::create_directories(fresh + "/STDT.OVC~U");
  Status status;
  // Engine file numbers of its own, beside the fixture's set.
  StatusDatabase* db = DB_NewStatusDatabase(SystemDirectory(fresh), "4.0a", 20, ".OVC", &status);
  ASSERT_NE(db, nullptr);
  made_.push_back(db);
  Status failed = DB_CreateStatusDatabase(db);
  // The files were made; the first write of the data file's header (its
  // mode, as the update opens it) failed.
  EXPECT_TRUE(STATUS_HasCode(failed.get(), kDbOpenFailed)) << ::testing::PrintToString(Codes(failed));
  EXPECT_FALSE(std::filesystem::exists(fresh + "/STNX.OVC"));
  EXPECT_FALSE(std::filesystem::exists(fresh + "/STDT.OVC"));
  EXPECT_FALSE(std::filesystem::exists(fresh + "/STNX.OVC~U"));
  EXPECT_EQ(db->lock_handle, kDbLockHandleNone);

  std::filesystem::remove(fresh + "/STDT.OVC~U");
  Status made = DB_CreateStatusDatabase(db);
  ASSERT_TRUE(made.ok()) << std::hex << made.code();
  ASSERT_TRUE(DB_EndUpdate(db).ok());
  ASSERT_TRUE(DB_OpenDatabase(db).ok());
  EXPECT_EQ(db->stored_count, 0u);
  ASSERT_TRUE(DB_CloseDatabase(db).ok());
}

TEST_F(StatusDbTest, FileSetHeaderAndReopen) {
  EXPECT_TRUE(Exists("STNX.OVC"));
  EXPECT_TRUE(Exists("STDT.OVC"));
  EXPECT_TRUE(Exists("TMPSDOVC.lck"));
  for (int n : {56, 57, 58}) EXPECT_TRUE(DB_FileNumberInUse(n)) << n;
  uint8_t header[kStatusHeaderLength];
  ASSERT_TRUE(DB_ReadStatusHeader(db_, header).ok());
  EXPECT_EQ(Bytes(header, header + 14), Bytes(14, 0));

  Store(Chain({1, 2}), 1000);
  EXPECT_EQ(db_->stored_count, 2);
  EXPECT_EQ(db_->header_dirty, 1u);
  // Ending the bracket writes nothing by itself; closing the files writes
  // the dirty header first.
  ASSERT_TRUE(DB_SaveStoredCount(db_).ok());
  ASSERT_TRUE(DB_ReadStatusHeader(db_, header).ok());
  EXPECT_EQ(Bytes(header, header + 14), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(DB_EndUpdate(db_).ok());

  db_->stored_count = 0;
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  EXPECT_EQ(db_->stored_count, 2);

  // Closing the files (inside a bracket) writes a dirty header first.
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  Store(Chain({3}), 2000);
  EXPECT_EQ(db_->header_dirty, 1u);
  ASSERT_TRUE(db_->ops->close_files(db_).ok());
  EXPECT_EQ(db_->header_dirty, 0u);
  ASSERT_TRUE(DB_EndUpdate(db_).ok());
  ASSERT_TRUE(DB_CloseDatabase(db_).ok());
  db_->stored_count = 0;
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  EXPECT_EQ(db_->stored_count, 3);
  ASSERT_TRUE(DB_CloseDatabase(db_).ok());
}

TEST_F(StatusDbTest, MissingHeaderFailsOpenAndIsWrittenAgain) {
  DbKeyPtr key(DB_NewKey(db_, kStatusHeaderKeyFile, 2, true, false));
  key->value[0] = 0;
  key->value[1] = 2;  // the header key, most significant byte first
  ASSERT_TRUE(DB_FindKey(key.get()).ok());
  ASSERT_TRUE(DB_DeleteKeyValue(key.get()).ok());
  ASSERT_TRUE(DB_EndUpdate(db_).ok());

  db_->stored_count = 9;
  EXPECT_EQ(DB_OpenDatabase(db_).code(), kDbNotFound);
  EXPECT_EQ(db_->stored_count, 0);
  for (DatabaseFile** f = db_->files; *f != nullptr; ++f) EXPECT_EQ((*f)->open_count, 0);

  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  db_->stored_count = 4;
  ASSERT_TRUE(DB_SaveStoredCount(db_).ok());
  db_->stored_count = 0;
  ASSERT_TRUE(DB_LoadStoredCount(db_).ok());
  EXPECT_EQ(db_->stored_count, 4);
}

// A chain with every argument kind, ten strings, extra data, a debug file
// and an attached file is stored and read back as it was.
TEST_F(StatusDbTest, StoreAndReadBackAChain) {
  const std::string debug_host = scratch_.File("debug.txt");
  const std::string attached_host = scratch_.File("report.txt");
  WriteFileText(debug_host, "stack lines\n");
  WriteFileText(attached_host, "job report\n");

  Status chain = STATUS_New(0x170009, nullptr, "%c%d%g%hu%lu%s%s%s%s%s%s%s%s%s%s", 'Z', -2, 2.5,
                            0xBEEF, 0xDEADBEEFu, "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                            "s8", "a longer ninth string");
  ASSERT_EQ(chain->not_formatted, 0u);
  const uint8_t blob[] = {0, 1, 2, 0xFF};
  STATUS_Chain(&chain, STATUS_New(0x80015, STATUS_NewExtraData(blob, sizeof(blob)), "%s%s",
                                  "Status Database", "C:\\x"));
  StatusObject* second = chain->next;
  second->debug_file = HostPath(debug_host);
  PathPtr attached(HostPath(attached_host));
  STATUS_AttachFile(second, attached.get());
  STATUS_Chain(&chain, STATUS_New(0x20002, nullptr, ""));
  uint32_t code_space = 0;
  for (StatusObject* s = chain.get(); s != nullptr; s = s->next) {
    s->address = 0x1000 + s->code;
    s->os_error = 13;
    s->code_space = code_space++;
  }
  ASSERT_EQ(Store(chain, 1000000000), 3u);
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(db_->stored_count, 3);

  // Links 2 (first status), 1, 0 (last) under one chain time and id.
  EXPECT_EQ(Rows(), (std::vector<Row>{{1000000000, 1, 2, 0x170009},
                                      {1000000000, 1, 1, 0x80015},
                                      {1000000000, 1, 0, 0x20002}}));
  // Three attachments of one status: three names with the same prefix.
  EXPECT_EQ(ReadFileText(Attach("12345600.DMP")), std::string("\x01\x00\x01\x02\xFF", 5));
  EXPECT_EQ(ReadFileText(Attach("12345600.STK")), "stack lines\n");
  EXPECT_EQ(ReadFileText(Attach("12345600.ATT")), "job report\n");

  // Stamp the originals as reporting does, for the serial forms below.
  for (StatusObject* s = chain.get(); s != nullptr; s = s->next) {
    s->application_name = static_cast<char*>(MEM_Alloc(7));
    std::memcpy(s->application_name, "JOBCTL", 7);
    s->operation_id = ORV_NewOperationId();
    *s->operation_id = id_;
  }

  Select(1000000000);
  Status back;
  ASSERT_TRUE(DB_ReadStatusChain(table_, &back).ok());
  const StatusObject* original = chain.get();
  const StatusObject* read = back.get();
  for (int i = 0; i < 3; ++i, original = original->next, read = read->next) {
    SCOPED_TRACE(i);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->code, original->code);
    EXPECT_EQ(read->code_space, original->code_space);
    EXPECT_EQ(read->os_error, 13u);
    EXPECT_EQ(read->creation_time, 1000000000u);
    EXPECT_EQ(read->address, original->address);
    EXPECT_STREQ(read->application_name, "JOBCTL");
    ASSERT_NE(read->operation_id, nullptr);
    EXPECT_EQ(read->operation_id->number, 123456u);
    EXPECT_EQ(read->argument_count, original->argument_count);
    for (uint32_t a = 0; a < read->argument_count; ++a) {
      const StatusArgument& x = read->arguments[a];
      const StatusArgument& y = original->arguments[a];
      EXPECT_EQ(x.letter, y.letter);
      if (x.letter == 's') {
        EXPECT_STREQ(x.text, y.text);
      } else if (x.letter == 'g') {
        EXPECT_EQ(x.real, y.real);
      }
    }
    Bytes a(DB_SerialisedStatusSize(read)), b(DB_SerialisedStatusSize(original));
    DB_SerialiseStatus(read, a);
    DB_SerialiseStatus(original, b);
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(read, nullptr);

  // Values as the encoding keeps them: c the low byte, d and h 16 bits.
  const StatusArgument* args = back->arguments;
  EXPECT_EQ(args[0].value, uint32_t{'Z'});
  EXPECT_EQ(static_cast<int32_t>(args[1].value), -2);
  EXPECT_EQ(args[3].value, 0xBEEFu);
  EXPECT_EQ(args[4].value, 0xDEADBEEFu);

  const StatusObject* with_files = back->next;
  ASSERT_NE(with_files->extra, nullptr);
  EXPECT_EQ(with_files->extra->kind, kExtraDataBinary);
  EXPECT_EQ(Bytes(static_cast<const uint8_t*>(with_files->extra->data),
                  static_cast<const uint8_t*>(with_files->extra->data) + 4),
            Bytes(blob, blob + 4));
  ASSERT_NE(with_files->debug_file, nullptr);
  std::string debug_copy;
  ASSERT_TRUE(platform::ToHostPath(PATH_FullText(with_files->debug_file), &debug_copy));
  EXPECT_EQ(ReadFileText(debug_copy), "stack lines\n");
  ASSERT_NE(with_files->attached_file, nullptr);
  EXPECT_EQ(with_files->remove_attached_file, 0);

  // Freeing the read-back chain removes its own debug copy, never the
  // database's attachments.
  back.reset();
  EXPECT_FALSE(std::ifstream(debug_copy).good());
  EXPECT_TRUE(std::ifstream(Attach("12345600.STK")).good());
  EXPECT_TRUE(std::ifstream(Attach("12345600.ATT")).good());
}

TEST_F(StatusDbTest, ChainsOfOneSecondGetTheirOwnIds) {
  ASSERT_EQ(Store(Chain({1, 2}), 5000), 2u);
  ASSERT_EQ(Store(Chain({3}), 5000), 1u);
  ASSERT_EQ(Store(Chain({4, 5}), 5000), 2u);
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(Rows(), (std::vector<Row>{{5000, 1, 1, 1},
                                      {5000, 1, 0, 2},
                                      {5000, 2, 0, 3},
                                      {5000, 3, 1, 4},
                                      {5000, 3, 0, 5}}));
  EXPECT_EQ(db_->stored_count, 5);
}

TEST_F(StatusDbTest, DeletingAChainRemovesItsRecordsAndFiles) {
  const std::string attached_host = scratch_.File("a.txt");
  for (uint32_t time : {100u, 200u}) {
    WriteFileText(attached_host, "x");
    const uint8_t blob[] = {7};
    Status chain = STATUS_New(1, STATUS_NewExtraData(blob, 1), "");
    STATUS_Chain(&chain, STATUS_New(2, STATUS_NewExtraData(blob, 1), ""));
    PathPtr attached(HostPath(attached_host));
    STATUS_AttachFile(chain->next, attached.get());
    ASSERT_EQ(Store(chain, time), 2u);
  }
  // Each extension counts on its own, the last status of a chain first:
  // chain 100 has 00.DMP, 00.ATT (its last status) and 01.DMP, chain 200
  // 02.DMP, 01.ATT and 03.DMP.
  const std::vector<const char*> first = {"12345600.DMP", "12345600.ATT", "12345601.DMP"};
  const std::vector<const char*> second = {"12345602.DMP", "12345601.ATT", "12345603.DMP"};
  for (const char* name : first) EXPECT_TRUE(std::ifstream(Attach(name)).good()) << name;
  for (const char* name : second) EXPECT_TRUE(std::ifstream(Attach(name)).good()) << name;
  EXPECT_EQ(db_->stored_count, 4);

  Select(100);
  ASSERT_TRUE(DB_DeleteStatusChain(table_).ok());
  EXPECT_EQ(Rows(), (std::vector<Row>{{200, 1, 1, 1}, {200, 1, 0, 2}}));
  EXPECT_EQ(db_->stored_count, 2);
  for (const char* name : first) EXPECT_FALSE(std::ifstream(Attach(name)).good()) << name;
  for (const char* name : second) EXPECT_TRUE(std::ifstream(Attach(name)).good()) << name;

  // Deleting a record of the chain again finds nothing and changes nothing,
  // also through a table whose before image still holds it.
  Select(200);
  DbTable* stale = DB_CloneTable(table_);
  ASSERT_TRUE(DB_DeleteStatusChain(table_).ok());
  EXPECT_EQ(db_->stored_count, 0);
  ASSERT_EQ(Store(Chain({9}), 300), 1u);
  EXPECT_TRUE(DB_DeleteStatus(stale).ok());
  DB_DeleteTable(stale);
  EXPECT_EQ(db_->stored_count, 1);
  EXPECT_EQ(Rows(), (std::vector<Row>{{300, 1, 0, 9}}));
}

// Names read from a record never lead out of the attachment directory.
TEST_F(StatusDbTest, RecordNamesCannotReachOutside) {
  WriteFileText(dir_ + "/victim", "keep");
  Status s = STATUS_New(1, nullptr, "");
  DB_ResetTableRecord(table_);
  DB_FillStatusRecord(table_, s.get(), "X", &id_);
  DB_SetStatusChainPosition(table_, 300, 1, 0);
  std::memcpy(table_->record->buffer + kDbStatusDumpFileAt, "..\\victim", 10);
  std::memcpy(table_->record->buffer + kDbStatusStackFileAt, "../victim", 10);
  std::memcpy(table_->record->buffer + kDbStatusAttachedFileAt, "C:\\victim", 10);
  ASSERT_TRUE(DB_InsertStatus(table_).ok());
  for (const char* name : {"..\\victim", "../victim", "C:\\victim", "..", "."}) {
    EXPECT_FALSE(DB_AttachmentExists(table_, name)) << name;
  }
  Select(300);
  ASSERT_TRUE(DB_DeleteStatus(table_).ok());
  EXPECT_EQ(ReadFileText(dir_ + "/victim"), "keep");
}

TEST_F(StatusDbTest, AttachmentNamesSkipTakenOnesThenFallBackToATemporaryName) {
  Status s = STATUS_New(1, nullptr, "");
  DB_FillStatusRecord(table_, s.get(), "X", &id_);
  ASSERT_EQ(::mkdir((dir_ + "/ATTACH").c_str(), 0700), 0);
  WriteFileText(Attach("12345600.STK"), "");
  char name[kDbStatusNameSize];
  ASSERT_TRUE(DB_UniqueAttachmentName(table_, "STK", name));
  EXPECT_STREQ(name, "12345601.STK");
  ASSERT_TRUE(DB_UniqueAttachmentName(table_, ".LONGER", name));
  EXPECT_STREQ(name, "12345600.LON");
  ASSERT_TRUE(DB_UniqueAttachmentName(table_, "LONGER", name));
  EXPECT_STREQ(name, "12345600.LON");

  for (int i = 0; i < 100; ++i) {
    char taken[16];
    std::snprintf(taken, sizeof(taken), "123456%02d.STK", i);
    WriteFileText(Attach(taken), "");
  }
  EXPECT_FALSE(DB_UniqueAttachmentName(table_, "STK", name));
  ASSERT_TRUE(DB_NewAttachmentName(table_, "STK", name));
  EXPECT_EQ(std::string(name).substr(0, 3), "TMP");
  EXPECT_EQ(std::strlen(name), 8u);
  EXPECT_TRUE(std::ifstream(Attach(name)).good());
}

// An attachment is a new file of the directory's own: a name that anything
// holds already (a link leading nowhere, to a directory or to a file of the
// user's, a directory) is passed over, never written through, and a copy
// under a given name that a link holds fails without touching where it
// leads.
TEST_F(StatusDbTest, AnAttachmentIsAlwaysANewFileAndNoNameOnTheWayIsFollowed) {
  const std::string own = scratch_.File("own");
  ASSERT_TRUE(std::filesystem::create_directories(own));
  WriteFileText(own + "/kept", "the user's");
  ASSERT_EQ(::mkdir((dir_ + "/ATTACH").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((own + "/gone").c_str(), Attach("12345600.ATT").c_str()), 0);
  ASSERT_EQ(::symlink(own.c_str(), Attach("12345601.ATT").c_str()), 0);
  ASSERT_EQ(::symlink((own + "/kept").c_str(), Attach("12345602.ATT").c_str()), 0);
  ASSERT_EQ(::mkdir(Attach("12345603.ATT").c_str(), 0700), 0);

  const std::string attached_host = scratch_.File("a.txt");
  WriteFileText(attached_host, "the job's log");
  PathPtr attached(HostPath(attached_host));
  Status chain = STATUS_New(1, nullptr, "");
  STATUS_AttachFile(chain.get(), attached.get());
  ASSERT_EQ(Store(chain, 100), 1u);
  EXPECT_TRUE(failures_.empty());
  Select(100);
  EXPECT_STREQ(reinterpret_cast<const char*>(table_->record->buffer + kDbStatusAttachedFileAt),
               "12345604.ATT");
  EXPECT_EQ(ReadFileText(Attach("12345604.ATT")), "the job's log");

  Status copied = DB_CopyToAttachDirectory(table_, attached.get(), "12345601.ATT");
  EXPECT_TRUE(copied);
  EXPECT_FALSE(std::filesystem::exists(own + "/gone"));
  EXPECT_FALSE(std::filesystem::exists(own + "/a.txt"));
  EXPECT_EQ(ReadFileText(own + "/kept"), "the user's");
  for (const char* name : {"12345600.ATT", "12345601.ATT", "12345602.ATT"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(Attach(name))) << name;
  }
}

// An attachment directory that is not the user's own (a link, a directory
// another user made, one open to the group) is not used: nothing is stored
// in it or through it, the status is stored without its attachment and the
// failure says which directory and why (DB-75, then DB-76), and deleting
// statuses removes nothing there, even files of the names they record.
TEST_F(StatusDbTest, AnAttachmentDirectoryNotTheUsersOwnIsNeitherWrittenNorPurged) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to give a directory to another user";
  struct Case {
    const char* name;
  };
  const Case cases[] = {{"link"}, {"another user's"}, {"open to the group"}};
  const std::string attached_host = scratch_.File("a.txt");
  PathPtr attached(HostPath(attached_host));
  uint32_t time = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Freeing a status removes its attached file.
    WriteFileText(attached_host, "the job's log");
    // A status stored with its attachment while the directory was sound.
    std::filesystem::remove_all(dir_ + "/ATTACH");
    Status first = STATUS_New(1, nullptr, "");
    STATUS_AttachFile(first.get(), attached.get());
    ASSERT_EQ(Store(first, ++time), 1u);
    ASSERT_TRUE(failures_.empty());
    Select(time);
    const std::string stored(
        reinterpret_cast<const char*>(table_->record->buffer + kDbStatusAttachedFileAt));
    ASSERT_FALSE(stored.empty());

    // Then the directory is replaced; the place it leads to holds a file of
    // the stored name.
    const std::string elsewhere = scratch_.File(std::string("elsewhere-") + c.name);
    std::filesystem::remove_all(elsewhere);
    ASSERT_TRUE(std::filesystem::create_directories(elsewhere));
    WriteFileText(elsewhere + "/" + stored, "not the database's");
    std::filesystem::remove_all(dir_ + "/ATTACH");
    const std::string what = c.name;
    if (what == "link") {
      ASSERT_EQ(::symlink(elsewhere.c_str(), (dir_ + "/ATTACH").c_str()), 0);
    } else {
      std::filesystem::rename(elsewhere, dir_ + "/ATTACH");
      ASSERT_EQ(::symlink((dir_ + "/ATTACH").c_str(), elsewhere.c_str()), 0);
      if (what == "another user's") {
        ASSERT_EQ(::chown((dir_ + "/ATTACH").c_str(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(::chmod((dir_ + "/ATTACH").c_str(), 0700), 0);
      } else {
        ASSERT_EQ(::chmod((dir_ + "/ATTACH").c_str(), 0770), 0);
      }
    }
    const auto listing = [&] {
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(elsewhere)) {
        names.push_back(e.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      return names;
    };
    const std::vector<std::string> before = listing();

    WriteFileText(attached_host, "the job's log");
    Status second = STATUS_New(2, nullptr, "");
    STATUS_AttachFile(second.get(), attached.get());
    const uint8_t blob[] = {7};
    STATUS_Chain(&second, STATUS_New(3, STATUS_NewExtraData(blob, 1), ""));
    ASSERT_EQ(Store(second, ++time), 2u);
    EXPECT_EQ(failures_.size(), 2u);
    for (const Failure& f : failures_) {
      EXPECT_EQ(f.codes.front(), kDbAttachDirectoryRefused);
      EXPECT_EQ(f.codes.back(), kDbAttachmentNotStored);
    }
    failures_.clear();
    EXPECT_EQ(listing(), before) << "something was stored in a directory not the user's own";

    Select(time - 1);
    ASSERT_TRUE(DB_DeleteStatusChain(table_).ok());
    EXPECT_EQ(ReadFileText(elsewhere + "/" + stored), "not the database's");
  }
}

// The stored count plus the incoming chain stays within the maximum: the
// oldest chains go first, whole.
TEST_F(StatusDbTest, TrimmingByCountDeletesTheOldestChains) {
  Store(Chain({1, 2}), 100);
  Store(Chain({3}), 200);
  Store(Chain({4, 5}), 300);
  ASSERT_EQ(db_->stored_count, 5);

  ASSERT_TRUE(DB_MakeRoomForStatuses(table_, 3, 6).ok());  // at most 3 may stay
  EXPECT_EQ(Rows(), (std::vector<Row>{{200, 1, 0, 3}, {300, 1, 1, 4}, {300, 1, 0, 5}}));
  EXPECT_EQ(db_->stored_count, 3);

  ASSERT_TRUE(DB_MakeRoomForStatuses(table_, 3, 6).ok());  // nothing to do
  EXPECT_EQ(db_->stored_count, 3);

  // A chain larger than the maximum empties the database without error,
  // also when the count says more than there is.
  db_->stored_count = 50;
  ASSERT_TRUE(DB_MakeRoomForStatuses(table_, 10, 6).ok());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(StatusDbTest, PurgingByAgeKeepsWhatIsYoungEnough) {
  const uint32_t now = 1700000000;
  const uint32_t day = 86400;
  Store(Chain({1, 2}), now - 15 * day);
  Store(Chain({3}), now - 14 * day);  // exactly at the cut-off: stays
  Store(Chain({4}), now - 13 * day);
  ASSERT_TRUE(DB_PurgeOldStatuses(table_, now, 14).ok());
  EXPECT_EQ(Rows(), (std::vector<Row>{{now - 14 * day, 1, 0, 3}, {now - 13 * day, 1, 0, 4}}));
  EXPECT_EQ(db_->stored_count, 2);

  ASSERT_TRUE(DB_PurgeOldStatuses(table_, now + 30 * day, 14).ok());
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(db_->stored_count, 0);
}

// A stored record whose lengths are damaged reads back as a status.
TEST_F(StatusDbTest, DamagedStoredRecordGivesAStatus) {
  Status s = STATUS_New(1, nullptr, "%s", "abc");
  DB_ResetTableRecord(table_);
  DB_FillStatusRecord(table_, s.get(), "X", &id_);
  DB_SetStatusChainPosition(table_, 400, 1, 0);
  StoreLe16(table_->record->buffer + kDbStatusDataLengthAt, 900);
  ASSERT_TRUE(DB_InsertStatus(table_).ok());
  Select(400);
  Status back;
  EXPECT_EQ(DB_ReadStatusChain(table_, &back).code(), kDbRecordReadFailed);
  EXPECT_FALSE(back);
}

TEST_F(StatusDbTest, WrongVersionHasNoFileSet) {
  Status status;
  StatusDatabase* other =
      DB_NewStatusDatabase(SystemDirectory(dir_), "3.0s", 0, ".OVC", &status);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(status.code(), kDbNoDefinitions);
}

}  // namespace
}  // namespace orv::test
