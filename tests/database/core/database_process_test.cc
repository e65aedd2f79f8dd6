// The update bracket between real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ct_cache.h"
#include "engine/ct_data_files.h"
#include "database/core/database.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/pause_points.h"

namespace orv {
namespace {

// db_lock_child with the given arguments.
std::unique_ptr<test::ChildProcess> Spawn(const std::vector<std::string>& args) {
  std::vector<std::string> argv{test::TestProgram("db_lock_child")};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<test::ChildProcess>(argv);
}

class DatabaseProcesses : public test::DbTest {
 protected:
  // The counter record: the slot after the version record, all zero.
  void AddCounter(test::TestDatabase* db) {
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    const int16_t file = test::VersionFile(db);
    ASSERT_EQ(CT_NewFixedRecord(file), test::kCounterPosition);
    uint8_t zero[test::kTestRecordLength] = {};
    ASSERT_EQ(CT_WriteFixedRecord(file, test::kCounterPosition, zero), 0);
    ASSERT_TRUE(DB_EndUpdate(db).ok());
  }
};

TEST_F(DatabaseProcesses, AWaiterGetsTheLockWithinOneIntervalAfterTheHolderIsKilled) {
  test::TestDatabase* db = Created();
  const std::string marker = scratch_.File("held");
  std::unique_ptr<test::ChildProcess> holder = Spawn({"hold", dir_, marker});
  ASSERT_TRUE(holder->started());
  for (int i = 0; i < 500 && !Exists("../held"); ++i) platform::SystemClock().SleepMillis(10);
  ASSERT_TRUE(Exists("../held"));

  test::FakeClock clock;
  clock.real_time = true;
  uint64_t killed_at = 0;
  uint32_t interval = 0;
  clock.before_sleep = [&](size_t n, uint32_t ms) {
    if (n != 10) return;  // the first one-second pause: the holder held all along
    EXPECT_EQ(holder->Kill(), 128 + SIGKILL);
    killed_at = clock.MonotonicMillis();
    interval = ms;
  };
  platform::SetClock(&clock);
  ASSERT_TRUE(DB_BeginUpdate(db).ok());
  const uint64_t got_at = clock.MonotonicMillis();
  platform::SetClock(nullptr);
  EXPECT_EQ(clock.sleeps.size(), 10u);
  EXPECT_EQ(interval, 1000u);
  EXPECT_LE(got_at - killed_at, interval + 250u);
  EXPECT_TRUE(DB_EndUpdate(db).ok());
}

TEST_F(DatabaseProcesses, ProcessesIncrementingOneRecordLoseNoUpdate) {
  test::TestDatabase* db = Created();
  const int16_t file = test::VersionFile(db);
  AddCounter(db);

  constexpr int kProcesses = 4;
  constexpr int kIterations = 40;
  std::vector<std::unique_ptr<test::ChildProcess>> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(Spawn({"count", dir_, std::to_string(kIterations)}));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);

  ASSERT_TRUE(DB_OpenDatabase(db).ok());
  uint8_t record[test::kTestRecordLength];
  ASSERT_EQ(CT_ReadFixedRecord(file, test::kCounterPosition, record), 0);
  const uint32_t value =
      record[4] | (record[5] << 8) | (record[6] << 16) | (uint32_t{record[7]} << 24);
  EXPECT_EQ(value, uint32_t{kProcesses * kIterations});
}

uint32_t CounterValue(int16_t file) {
  uint8_t record[test::kTestRecordLength] = {};
  EXPECT_EQ(CT_ReadFixedRecord(file, test::kCounterPosition, record), 0);
  return record[4] | (record[5] << 8) | (record[6] << 16) | (uint32_t{record[7]} << 24);
}

// Inside a bracket the engine keeps what it reads of the set; the bracket's
// end drops it, so the next bracket reads what another process wrote in
// between.
TEST_F(DatabaseProcesses, WhatABracketKeptIsDroppedAtItsEnd) {
  test::TestDatabase* db = Created();
  const int16_t file = test::VersionFile(db);
  AddCounter(db);
  ASSERT_TRUE(DB_OpenDatabase(db).ok());

  for (uint32_t round = 0; round < 3; ++round) {
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    EXPECT_EQ(CounterValue(file), round);
    EXPECT_GT(ct::CachedPageCount(), 0u);
    ASSERT_TRUE(DB_EndUpdate(db).ok());
    EXPECT_EQ(ct::CachedPageCount(), 0u);
    EXPECT_EQ(CounterValue(file), round);  // outside: read from the file
    EXPECT_EQ(Spawn({"count", dir_, "1"})->Wait(), 0);
    EXPECT_EQ(CounterValue(file), round + 1);
  }
  ASSERT_TRUE(DB_BeginUpdate(db).ok());
  EXPECT_EQ(CounterValue(file), 3u);
  ASSERT_TRUE(DB_EndUpdate(db).ok());
}

// A real permission error (not another opener's sharing) is reported at once
// and never waited on: first on the lock file, then on a file of the set.
TEST_F(DatabaseProcesses, APermissionErrorIsReportedWithoutWaiting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the super-user to start an unprivileged child";
  Created();
  // The scratch directory is private to its owner: the lock file cannot be
  // reached at all.
  EXPECT_EQ(Spawn({"perm", dir_, "0"})->Wait(), 0);

  // Reachable and readable, the lock file writable, the files read-only to
  // others: the open succeeds, the switch to update mode is refused.
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(File("TMPTDTST.lck").c_str(), 0666), 0);
  for (const char* name : {"TDAT.TST", "TIDX.TST", "TVAR.TST"}) {
    ASSERT_EQ(::chmod(File(name).c_str(), 0644), 0) << name;
  }
  EXPECT_EQ(Spawn({"perm", dir_, "1"})->Wait(), 0);
}

// A new set is made under its lock file, from before its first file on: a
// process held between two files of its creation holds the lock, so one
// that looks at the set under the lock finds it whole or not at all.
TEST_F(DatabaseProcesses, ASetIsMadeUnderItsLockFile) {
  test::PausePoints pauses(scratch_.File("pauses"), {"db-create-TIDX"});
  test::ChildOptions options;
  options.env = {pauses.Setting()};
  test::ChildProcess child({test::TestProgram("db_lock_child"), "create", dir_, "-"}, options);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(pauses.Reached("db-create-TIDX"));
  EXPECT_TRUE(Exists("TDAT.TST"));
  EXPECT_FALSE(Exists("TIDX.TST"));
  test::TestDatabase* db = Make();
  Status held = DB_OpenLockFile(db);
  EXPECT_TRUE(STATUS_HasCode(held.get(), kDbLocked)) << std::hex << held.code();
  DB_CloseLockFile(db);
  pauses.Go("db-create-TIDX");
  EXPECT_EQ(child.Wait(60000), 0);
  EXPECT_TRUE(DB_OpenDatabase(db).ok());
  EXPECT_TRUE(DB_OpenLockFile(db).ok());
  DB_CloseLockFile(db);
}

}  // namespace
}  // namespace orv
