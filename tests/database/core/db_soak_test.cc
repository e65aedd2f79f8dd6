// A writer process changing records in update brackets while reader
// processes walk and find them outside any bracket, by id and by label
// (db_soak_child): readers never get a record put together from two writes
// or a deleted one, never report a repair (they make none), and their walks
// neither skip nor repeat a record that stays. It runs ORV_SOAK_SECONDS (60 by default: long enough for a writer
// and readers to meet at every step of a change many times over).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "database/core/database.h"
#include "tests/database/core/db_soak_table.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/engine/ct_test_support.h"
#include "tests/helpers/child_process.h"

namespace orv::test {
namespace {

struct ChildCounts {
  unsigned long long rounds = 0, torn = 0, reports = 0, bad_walks = 0, errors = 0,
                     label_walks = 0;
};

class SoakTest : public DbTest {
 protected:
  std::unique_ptr<ChildProcess> Spawn(const char* role, uint64_t seconds, uint64_t seed) {
    ChildOptions options;
    options.pipe_stdout = true;
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{TestProgram("db_soak_child"), role, dir_,
                                 std::to_string(seconds), std::to_string(seed)},
        options);
  }

  static bool Parse(const std::string& line, ChildCounts* counts) {
    return std::sscanf(line.c_str(),
                       "done %llu torn %llu reports %llu bad_walks %llu errors %llu "
                       "label_walks %llu",
                       &counts->rounds, &counts->torn, &counts->reports, &counts->bad_walks,
                       &counts->errors, &counts->label_walks) == 6;
  }
};

TEST_F(SoakTest, ReadersOutsideAnUpdateSeeOnlyWholeRecordsAndReportNothing) {
  const uint64_t seconds = EnvNumber("ORV_SOAK_SECONDS", 60);
  Status status;
  TestDatabase* db = NewTestDatabase(dir_, "1.0a", &status, kSoakFiles);
  ASSERT_NE(db, nullptr) << std::hex << status.code();
  made_.push_back(db);
  ASSERT_TRUE(DB_CreateDatabase(db).ok());
  for (bool variable : {false, true}) {
    DbTable* table = NewSoakTable(db, variable, true);
    for (uint32_t id = 1; id <= kSoakStable; ++id) {
      ASSERT_TRUE(WriteSoak(table, id, 0, false).ok()) << id;
    }
    DB_DeleteTable(table);
  }
  ASSERT_TRUE(DB_EndUpdate(db).ok());
  ASSERT_TRUE(DB_CloseDatabaseFiles(db).ok());

  std::vector<std::unique_ptr<ChildProcess>> children;
  children.push_back(Spawn("writer", seconds, 1));
  for (uint64_t seed = 2; seed <= 4; ++seed) children.push_back(Spawn("reader", seconds, seed));
  const int bound_ms = static_cast<int>(seconds * 1000 + 60000);
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "writer" : "reader " + std::to_string(i));
    ASSERT_TRUE(children[i]->started());
    const std::string line = children[i]->ReadLine(bound_ms);
    EXPECT_EQ(children[i]->Wait(), 0) << line;
    ChildCounts counts;
    ASSERT_TRUE(Parse(line, &counts)) << line;
    EXPECT_GT(counts.rounds, 0u) << line;
    EXPECT_EQ(counts.torn, 0u) << line;
    EXPECT_EQ(counts.reports, 0u) << line;
    EXPECT_EQ(counts.bad_walks, 0u) << line;
    EXPECT_EQ(counts.errors, 0u) << line;
    if (i > 0) {
      EXPECT_GT(counts.label_walks, 0u) << line;
    }
    // The figures, for the log of a long run.
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace
}  // namespace orv::test
