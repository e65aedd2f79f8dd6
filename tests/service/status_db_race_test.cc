// Programs starting together on an installation that has no Status
// Database yet: the set is made once, by whoever comes first, under its
// lock file, and the others open it. Real processes; the races are held
// open at the processes' pause points (ORV_TEST_PAUSE_DIR).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/core/db_table.h"
#include "database/status/status_db.h"
#include "platform/database_files.h"
#include "platform/env_var.h"
#include "platform/host_path.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/pause_points.h"

namespace orv {
namespace {

constexpr int kChildLimitMillis = 60000;

class StatusDbRaceTest : public test::DbTest {
 protected:
  // A program opening the Status Database in `dir_` and storing the status
  // `text`, held at the points of `pauses` when given.
  std::unique_ptr<test::ChildProcess> Start(const std::string& text,
                                            const test::PausePoints* pauses = nullptr) {
    test::ChildOptions options;
    options.stdout_file = scratch_.File(text + ".out");
    if (pauses != nullptr) options.env = {pauses->Setting()};
    auto child = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{test::TestProgram("reporter_store_child"), dir_,
                                 scratch_.File("ORV_LOG"), text},
        options);
    EXPECT_TRUE(child->started());
    return child;
  }
  std::string Out(const std::string& text) { return test::ReadText(scratch_.File(text + ".out")); }
  std::string Log() { return test::ReadText(scratch_.File("ORV_LOG")); }

  // The texts of the statuses stored in the set, and its stored count.
  std::multiset<std::string> StoredTexts(uint16_t* count) {
    std::multiset<std::string> texts;
    Status status;
    StatusDatabase* db = DB_NewStatusDatabase(test::SystemDirectory(dir_), kStatusDbVersion, 0,
                                              kStatusDbExtension, &status);
    EXPECT_NE(db, nullptr);
    if (db == nullptr) return texts;
    Status opened = DB_OpenDatabase(db);
    EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
    *count = db->stored_count;
    if (opened.ok()) {
      DbTable* table = DB_NewStatusTable(db);
      for (Status step = DB_FindRecord(table, DB_FirstKey, DB_NextKey); !step;
           step = DB_FindRecord(table, DB_NextKey, DB_NextKey)) {
        DbStatusRecord record;
        std::vector<DbStatusArgument> arguments;
        if (DB_DecodeStatusRecord(table, &record).ok() &&
            DB_DecodeStatusArguments(record.format, record.data, &arguments) &&
            arguments.size() == 1) {
          texts.insert(arguments[0].text);
        }
      }
      DB_DeleteTable(table);
      (void)DB_CloseDatabase(db);
    }
    DB_DeleteDatabase(db);
    return texts;
  }

  // Both programs ended well, both statuses are in the one set, and nothing
  // was set aside or failed.
  void ExpectBothStored() {
    uint16_t count = 0;
    EXPECT_EQ(StoredTexts(&count), (std::multiset<std::string>{"first", "second"})) << Log();
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(Exists("STNX.BAD"));
    EXPECT_FALSE(Exists("STDT.BAD"));
    EXPECT_EQ(Log().find("DB-"), std::string::npos) << Log();
  }
};

// The first program found no set and is held before it makes one; the
// second makes it meanwhile. The first then finds it made under the lock
// and opens it: it neither makes it again nor removes it.
TEST_F(StatusDbRaceTest, ASetMadeWhileAProgramWasAboutToMakeItIsOpened) {
  test::PausePoints pauses(scratch_.File("pauses"), {"status-db-settle"});
  std::unique_ptr<test::ChildProcess> first = Start("first", &pauses);
  ASSERT_TRUE(pauses.Reached("status-db-settle")) << Out("first");
  EXPECT_FALSE(Exists("STNX.OVC"));
  std::unique_ptr<test::ChildProcess> second = Start("second");
  EXPECT_EQ(second->Wait(kChildLimitMillis), 0) << Out("second") << Log();
  ASSERT_TRUE(Exists("STNX.OVC"));
  pauses.Go("status-db-settle");
  EXPECT_EQ(first->Wait(kChildLimitMillis), 0) << Out("first") << Log();
  ExpectBothStored();
}

// A program is held while it makes the set, its index made and its data
// file not yet: it holds the lock file all that time, so a second program,
// which looked at the half-made set without the lock, waits for the lock
// and then opens the set whole.
TEST_F(StatusDbRaceTest, AHalfMadeSetIsMadeUnderTheLockAndTheOtherProgramWaitsForIt) {
  test::PausePoints maker(scratch_.File("maker"), {"db-create-STDT"});
  test::PausePoints looker(scratch_.File("looker"), {"status-db-settle"});
  std::unique_ptr<test::ChildProcess> first = Start("first", &maker);
  ASSERT_TRUE(maker.Reached("db-create-STDT")) << Out("first");
  ASSERT_TRUE(Exists("STNX.OVC"));
  ASSERT_FALSE(Exists("STDT.OVC"));
  // The lock file is held: another opener is refused as by a holder.
  const platform::LockFileResult lock =
      platform::OpenDatabaseLockFile(platform::FromHostPath(File("TMPSDOVC.lck")));
  if (lock.fd >= 0) platform::CloseDatabaseLockFile(lock.fd);
  EXPECT_LT(lock.fd, 0);
  EXPECT_TRUE(lock.share_conflict);

  std::unique_ptr<test::ChildProcess> second = Start("second", &looker);
  ASSERT_TRUE(looker.Reached("status-db-settle")) << Out("second");
  looker.Go("status-db-settle");
  maker.Go("db-create-STDT");
  EXPECT_EQ(first->Wait(kChildLimitMillis), 0) << Out("first") << Log();
  EXPECT_EQ(second->Wait(kChildLimitMillis), 0) << Out("second") << Log();
  ExpectBothStored();
}

// A program that finds the set damaged while storing sets it aside and
// makes a new one under the lock file: held inside the replacement (the new
// index made, its data file not yet), it keeps the lock, so a second program
// waits for it and then stores into the new set. The lock file this process
// held keeps its link (the same file before and after), the damaged set is
// set aside as ".BAD", and both statuses are in the new set.
TEST_F(StatusDbRaceTest, ADamagedSetIsReplacedUnderTheLockAndTheOtherProgramWaits) {
  std::unique_ptr<test::ChildProcess> maker = Start("zero");
  ASSERT_EQ(maker->Wait(kChildLimitMillis), 0) << Out("zero") << Log();
  ASSERT_TRUE(Exists("STDT.OVC"));
  struct stat lock_before {};
  ASSERT_EQ(::stat(File("TMPSDOVC.lck").c_str(), &lock_before), 0);
  {
    // The data file's header damaged.
    std::fstream data(File("STDT.OVC"), std::ios::binary | std::ios::in | std::ios::out);
    const std::string junk(16, '\xEE');
    data.seekp(0);
    data.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }

  test::PausePoints replacer(scratch_.File("replacer"), {"db-create-STDT"});
  test::PausePoints looker(scratch_.File("looker"), {"status-db-settle"});
  std::unique_ptr<test::ChildProcess> first = Start("first", &replacer);
  ASSERT_TRUE(replacer.Reached("db-create-STDT")) << Out("first") << Log();
  EXPECT_TRUE(Exists("STDT.BAD"));
  ASSERT_FALSE(Exists("STDT.OVC"));
  const platform::LockFileResult lock =
      platform::OpenDatabaseLockFile(platform::FromHostPath(File("TMPSDOVC.lck")));
  if (lock.fd >= 0) platform::CloseDatabaseLockFile(lock.fd);
  EXPECT_LT(lock.fd, 0) << "the lock was let go inside the replacement";

  std::unique_ptr<test::ChildProcess> second = Start("second", &looker);
  ASSERT_TRUE(looker.Reached("status-db-settle")) << Out("second");
  looker.Go("status-db-settle");
  replacer.Go("db-create-STDT");
  EXPECT_EQ(first->Wait(kChildLimitMillis), 0) << Out("first") << Log();
  EXPECT_EQ(second->Wait(kChildLimitMillis), 0) << Out("second") << Log();

  struct stat lock_after {};
  ASSERT_EQ(::stat(File("TMPSDOVC.lck").c_str(), &lock_after), 0);
  EXPECT_EQ(lock_after.st_ino, lock_before.st_ino) << "the lock file was made anew";
  EXPECT_TRUE(Exists("STDT.BAD"));
  EXPECT_TRUE(Exists("STNX.BAD"));
  uint16_t count = 0;
  const std::multiset<std::string> texts = StoredTexts(&count);
  EXPECT_EQ(texts.count("first"), 1u) << Log();
  EXPECT_EQ(texts.count("second"), 1u) << Log();
  EXPECT_EQ(texts.count("zero"), 0u) << Log();
}

// Rounds of three programs started together on a directory without a set
// (ORV_TEST_STATUS_DB_ROUNDS sets how many; default 50): each round ends
// with one set holding the three statuses and no failure.
TEST_F(StatusDbRaceTest, ThreeProgramsStartedTogetherShareOneSet) {
  int rounds = 50;
  if (auto text = platform::GetEnvironment("ORV_TEST_STATUS_DB_ROUNDS"); text && !text->empty()) {
    rounds = std::max(1, std::atoi(text->c_str()));
  }
  const std::string base = dir_;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    dir_ = base + std::to_string(round);
    std::vector<std::unique_ptr<test::ChildProcess>> children;
    for (const char* text : {"a", "b", "c"}) children.push_back(Start(text));
    for (size_t i = 0; i < children.size(); ++i) {
      EXPECT_EQ(children[i]->Wait(kChildLimitMillis), 0)
          << Out(std::string(1, static_cast<char>('a' + i))) << Log();
    }
    uint16_t count = 0;
    EXPECT_EQ(StoredTexts(&count), (std::multiset<std::string>{"a", "b", "c"})) << Log();
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Log().find("DB-"), std::string::npos) << Log();
    if (::testing::Test::HasFailure()) break;
  }
  dir_ = base;
}

}  // namespace
}  // namespace orv
