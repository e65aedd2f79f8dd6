// A reader outside any update, finding or walking by a key that does not
// cover the record's first bytes (the label of db_soak_table.h), with a
// writer (this test, in update brackets) deleting the record and taking its
// place again between each of the reader's reads: after it read the index
// entry, after it copied the slot or block, and while it walks the delete
// chain. The reader (db_soak_child) stops at the engine's pauses, named
// after the record's position, until the test has changed the table. It
// never gets the deleted record's copy as a record (a slot on the delete
// chain keeps the label, while its first bytes hold the free mark and the
// chain's link), only a record that stood whole when it was copied.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/core/database.h"
#include "tests/database/core/db_soak_table.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/helpers/child_process.h"

namespace orv::test {
namespace {

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

constexpr uint32_t kRecords = 8;  // ids 1 .. 8 at the start
constexpr uint32_t kTarget = 4;   // the record the reader looks for
constexpr uint32_t kOther = 6;    // a second record the writer deletes

// A change the writer makes in one update bracket: ids deleted, then ids
// added (each new record takes the place the engine gives it: a fixed-length
// one the head of the delete chain, a variable-length one the smallest free
// block it fits).
struct Change {
  std::vector<uint32_t> deleted;
  std::vector<uint32_t> added;
};

// Where the reader stops, and what the writer does there.
struct Step {
  const char* point;  // the pause's name, the record's position follows
  Change change;
};

// What the reader may answer.
enum class Answer {
  kGone,         // the target is not handed out: a find says not found
  kWholeOrGone,  // the target as it stood whole, or not found
};

struct Case {
  const char* name;
  bool variable;
  bool walk;
  std::vector<Step> steps;
  Answer answer;
};

class DeletedRecordTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    pauses_ = scratch_.File("pauses");
    ASSERT_EQ(::mkdir(pauses_.c_str(), 0700), 0);
  }

  // The database with records 1 .. kRecords in both tables; the target's
  // position in the table that the case reads.
  uint32_t Make(const std::string& directory, bool variable) {
    if (db_ != nullptr) {
      // Its file numbers go back for the next case's.
      Forget(db_);
      DB_DeleteDatabase(db_);
    }
    Status status;
    db_ = NewTestDatabase(directory, "1.0a", &status, kSoakFiles);
    EXPECT_NE(db_, nullptr);
    if (db_ == nullptr) return 0;
    made_.push_back(db_);
    EXPECT_TRUE(DB_CreateDatabase(db_).ok());
    for (bool v : {false, true}) {
      TablePtr table(NewSoakTable(db_, v, true));
      for (uint32_t id = 1; id <= kRecords; ++id) {
        EXPECT_TRUE(WriteSoak(table.get(), id, 1, false).ok()) << id;
      }
    }
    TablePtr table(NewSoakTable(db_, variable, true));
    EXPECT_TRUE(FindSoak(table.get(), kTarget).ok());
    const uint32_t position = table->record->position;
    table.reset();
    EXPECT_TRUE(DB_EndUpdate(db_).ok());
    return position;
  }

  void Apply(const Change& change, bool variable) {
    ASSERT_TRUE(DB_BeginUpdate(db_).ok());
    TablePtr table(NewSoakTable(db_, variable, true));
    for (uint32_t id : change.deleted) {
      ASSERT_TRUE(FindSoak(table.get(), id).ok()) << id;
      ASSERT_TRUE(DB_DeleteTableRecord(table.get()).ok()) << id;
    }
    for (uint32_t id : change.added) {
      ASSERT_TRUE(WriteSoak(table.get(), id, 2, false).ok()) << id;
    }
    table.reset();
    ASSERT_TRUE(DB_EndUpdate(db_).ok());
  }

  std::string Fifo(const std::string& name, const char* end) const {
    return pauses_ + "/" + name + end;
  }

  // Waits for the reader at the pause `name`, makes the change and lets the
  // reader go on; the pause is gone then, so that the reader passes it at
  // once if it comes there again.
  void ActAt(const std::string& name, const Change& change, bool variable, ChildProcess* reader) {
    const int fd = ::open(Fifo(name, ".reached").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    pollfd p = {fd, POLLIN, 0};
    // Bounded only so that a reader that never comes fails the test.
    const bool reached = ::poll(&p, 1, 60000) == 1 && (p.revents & POLLIN) != 0;
    ::close(fd);
    ::unlink(Fifo(name, ".reached").c_str());
    ASSERT_TRUE(reached) << "the reader never reached " << name << ": " << reader->ReadLine(100);
    Apply(change, variable);
    const int go = ::open(Fifo(name, ".go").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(go, 0);
    const char byte = 1;
    EXPECT_EQ(::write(go, &byte, 1), 1);
    ::close(go);
    ::unlink(Fifo(name, ".go").c_str());
  }

  // Runs the case's reader with its pauses; its output lines.
  std::vector<std::string> Run(const Case& c, uint32_t position, const std::string& directory) {
    std::vector<std::string> names;
    for (const Step& step : c.steps) {
      names.push_back(std::string(step.point) + std::to_string(position));
      EXPECT_EQ(::mkfifo(Fifo(names.back(), ".reached").c_str(), 0600), 0);
      EXPECT_EQ(::mkfifo(Fifo(names.back(), ".go").c_str(), 0600), 0);
    }
    ChildOptions options;
    options.pipe_stdout = true;
    options.env.push_back("ORV_TEST_PAUSE_DIR=" + pauses_);
    std::vector<std::string> argv = {TestProgram("db_soak_child"),
                                     c.walk ? "walk-label" : "find-label", directory,
                                     c.variable ? "var" : "fixed"};
    if (!c.walk) argv.push_back(std::to_string(kTarget));
    ChildProcess reader(argv, options);
    EXPECT_TRUE(reader.started());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      ActAt(names[i], c.steps[i].change, c.variable, &reader);
    }
    std::vector<std::string> lines;
    for (;;) {
      std::string line = reader.ReadLine(60000);
      if (line.empty()) break;
      lines.push_back(line);
    }
    EXPECT_EQ(reader.Wait(), 0);
    return lines;
  }

  std::string pauses_;
  TestDatabase* db_ = nullptr;
};

// The free mark and the chain's link stand where the id was: a deleted
// fixed-length slot handed out reads as id 255.
const Change kDeleteTarget{{kTarget}, {}};
const Change kDeleteTwo{{kTarget, kOther}, {}};
const Change kAddOne{{}, {100}};
const Change kAddTwo{{}, {100, 101}};
const Change kReplaceTarget{{kTarget}, {100}};
// Id 41's record (33 bytes) fits the target's block (164 bytes).
const Change kReplaceTargetBlock{{kTarget}, {41}};

const Case kCases[] = {
    {"fixed, find: deleted after the index read, its slot taken after the copy",
     false, false, {{"db-key-", kDeleteTarget}, {"engine-slot-", kAddOne}}, Answer::kGone},
    {"fixed, find: deleted after the index read, its slot taken during the chain walk",
     false, false, {{"db-key-", kDeleteTwo}, {"engine-chain-", kAddTwo}}, Answer::kGone},
    {"fixed, find: deleted and its slot taken after the index read",
     false, false, {{"db-key-", kReplaceTarget}}, Answer::kGone},
    {"fixed, find: deleted and its slot taken after the copy",
     false, false, {{"engine-slot-", kReplaceTarget}}, Answer::kWholeOrGone},
    {"fixed, walk: deleted after the index read, its slot taken after the copy",
     false, true, {{"db-key-", kDeleteTarget}, {"engine-slot-", kAddOne}}, Answer::kGone},
    {"fixed, walk: deleted after the index read, its slot taken during the chain walk",
     false, true, {{"db-key-", kDeleteTwo}, {"engine-chain-", kAddTwo}}, Answer::kGone},
    {"variable, find: deleted and its block taken after the index read",
     true, false, {{"db-key-", kReplaceTargetBlock}}, Answer::kGone},
    {"variable, find: deleted and its block taken between its header and its copy",
     true, false, {{"engine-block-", kReplaceTargetBlock}}, Answer::kWholeOrGone},
    {"variable, walk: deleted and its block taken after the index read",
     true, true, {{"db-key-", kReplaceTargetBlock}}, Answer::kGone},
    {"variable, walk: deleted and its block taken between its header and its copy",
     true, true, {{"engine-block-", kReplaceTargetBlock}}, Answer::kWholeOrGone},
};

TEST_F(DeletedRecordTest, ReaderNeverGetsADeletedRecordByAKeyPastItsFirstBytes) {
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string directory = scratch_.File("db" + std::to_string(++n));
    const uint32_t position = Make(directory, c.variable);
    ASSERT_NE(position, 0u);
    const std::vector<std::string> lines = Run(c, position, directory);
    ASSERT_FALSE(lines.empty());
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    if (!c.walk) {
      ASSERT_EQ(lines.size(), 1u) << all;
      if (c.answer == Answer::kGone) {
        EXPECT_EQ(lines[0], "not-found") << all;
      } else {
        EXPECT_TRUE(lines[0] == "not-found" || lines[0] == "found 4 whole") << all;
      }
      continue;
    }
    // A walk: every record whole, and every record that stayed met once.
    EXPECT_EQ(lines.back(), "end 0") << all;
    std::multiset<uint32_t> ids;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      unsigned id = 0;
      char whole[8] = {};
      ASSERT_EQ(std::sscanf(lines[i].c_str(), "record %u %7s", &id, whole), 2) << all;
      EXPECT_STREQ(whole, "whole") << all;
      ids.insert(id);
    }
    for (uint32_t id = 1; id <= kRecords; ++id) {
      if (id == kTarget || id == kOther) continue;
      EXPECT_EQ(ids.count(id), 1u) << id << "\n" << all;
    }
    if (c.answer == Answer::kGone) {
      EXPECT_EQ(ids.count(kTarget), 0u) << all;
    }
    EXPECT_LE(ids.count(kTarget), 1u) << all;
  }
}

}  // namespace
}  // namespace orv::test
