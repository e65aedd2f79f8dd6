// The update bracket: nesting, file counts and modes, the lock file and the
// waiting schedule (on an injected clock).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "database/core/database.h"
#include "platform/database_files.h"
#include "platform/engine_file.h"
#include "tests/database/core/db_test_fixture.h"
#include "tests/helpers/child_process.h"

namespace orv {
namespace {

using test::Codes;

class UpdateBracket : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    db_ = Created();
    platform::SetClock(&clock_);
  }
  // Opens the lock file as a second opener would; -1 when refused.
  int HoldLock() { return platform::OpenDatabaseLockFile(LockPathText(db_)).fd; }
  void ExpectNormal(int count) {
    for (int i = 0; db_->files[i] != nullptr; ++i) {
      EXPECT_EQ(db_->files[i]->open_count, count) << i;
      EXPECT_EQ(db_->files[i]->mode, db_->files[i]->def->mode) << i;
    }
  }
  void ExpectUpdating(int count) {
    for (int i = 0; db_->files[i] != nullptr; ++i) {
      EXPECT_EQ(db_->files[i]->open_count, count) << i;
      EXPECT_EQ(db_->files[i]->mode, db_->files[i]->def->mode ^ 0x111) << i;
    }
  }

  test::TestDatabase* db_ = nullptr;
  test::FakeClock clock_;
};

TEST_F(UpdateBracket, NestedBracketsTakeTheLockOnce) {
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  const int handle = db_->lock_handle;
  ASSERT_NE(handle, kDbLockHandleNone);
  EXPECT_EQ(HoldLock(), -1);  // refused even within this process
  ASSERT_TRUE(DB_LockDatabase(db_).ok());
  EXPECT_EQ(db_->update_count, 2u);
  EXPECT_EQ(db_->lock_handle, handle);
  ExpectUpdating(2);

  ASSERT_TRUE(DB_UnlockDatabase(db_).ok());
  EXPECT_EQ(db_->update_count, 1u);
  EXPECT_EQ(db_->lock_handle, handle);
  ExpectUpdating(2);

  ASSERT_TRUE(DB_EndUpdate(db_).ok());
  EXPECT_EQ(db_->update_count, 0u);
  EXPECT_EQ(db_->lock_handle, kDbLockHandleNone);
  ExpectNormal(1);
  int other = HoldLock();
  EXPECT_GE(other, 0);
  platform::CloseDatabaseLockFile(other);
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(UpdateBracket, ClosedFilesEndClosedAndOpenOnesEndOpenInTheNormalMode) {
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  ExpectUpdating(1);
  ASSERT_TRUE(DB_EndUpdate(db_).ok());
  ExpectNormal(0);

  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  ExpectUpdating(2);
  ASSERT_TRUE(DB_EndUpdate(db_).ok());
  ExpectNormal(1);
  // The files really are open again: the version reads.
  EXPECT_TRUE(test::ReadTestVersion(db_).ok());
}

TEST_F(UpdateBracket, EndWithoutABracketReleasesTheFiles) {
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  ASSERT_TRUE(DB_OpenDatabaseFile(db_->files[0]).ok());  // a second user of the first file
  ASSERT_TRUE(DB_EndUpdate(db_).ok());
  EXPECT_EQ(db_->files[0]->open_count, 1);
  EXPECT_EQ(db_->files[1]->open_count, 0);
  EXPECT_EQ(db_->lock_handle, kDbLockHandleNone);
}

TEST_F(UpdateBracket, WaitsNineTimesOneMsSixtyTimesOneSecondThenTenSeconds) {
  int held = HoldLock();
  ASSERT_GE(held, 0);
  int busy_calls = 0;
  db_->busy_callback = [](void* context) -> Status {
    ++*static_cast<int*>(context);
    return nullptr;
  };
  db_->busy_context = &busy_calls;
  clock_.on_sleep = [&](size_t n) {
    if (n == 72) platform::CloseDatabaseLockFile(held);
  };
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  std::vector<uint32_t> expected(9, 1);
  expected.insert(expected.end(), 60, 1000);
  expected.insert(expected.end(), 3, 10000);
  EXPECT_EQ(clock_.sleeps, expected);
  EXPECT_EQ(busy_calls, 72);
  EXPECT_EQ(db_->update_count, 1u);
  EXPECT_TRUE(DB_EndUpdate(db_).ok());
}

// The callback's answers, one per call: a DB-25 status counts as a busy try
// at once (no pause, no attempt).
TEST_F(UpdateBracket, ABusyAnswerFromTheCallbackCountsAsATryWithoutPause) {
  int held = HoldLock();
  ASSERT_GE(held, 0);
  struct Context {
    Database* db;
    int calls = 0;
  } context{db_};
  db_->busy_callback = [](void* c) -> Status {
    auto* ctx = static_cast<Context*>(c);
    ++ctx->calls;
    if (ctx->calls > 8 && ctx->calls <= 10) {  // tries 9 and 10
      return STATUS_New(kDbLocked, nullptr, "%s%s", "x", "y");
    }
    return nullptr;
  };
  db_->busy_context = &context;
  clock_.on_sleep = [&](size_t n) {
    if (n == 9) platform::CloseDatabaseLockFile(held);
  };
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  // Tries 1..8 pause 1 ms; 9 and 10 are the callback's; try 11 pauses 1 s.
  std::vector<uint32_t> expected(8, 1);
  expected.push_back(1000);
  EXPECT_EQ(clock_.sleeps, expected);
  EXPECT_EQ(context.calls, 11);
  EXPECT_TRUE(DB_EndUpdate(db_).ok());
}

TEST_F(UpdateBracket, ACallbackStatusWithoutDb25EndsTheWaitHoldingNothing) {
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  int held = HoldLock();
  ASSERT_GE(held, 0);
  constexpr StatusCode kGiveUp = MakeStatusCode(kModuleDb, 99);
  db_->busy_callback = [](void*) -> Status { return STATUS_New(kGiveUp, nullptr, ""); };
  Status status = DB_BeginUpdate(db_);
  EXPECT_EQ(Codes(status), std::vector<StatusCode>{kGiveUp});
  EXPECT_TRUE(clock_.sleeps.empty());
  EXPECT_EQ(db_->update_count, 0u);
  EXPECT_EQ(db_->lock_handle, kDbLockHandleNone);
  ExpectNormal(1);
  platform::CloseDatabaseLockFile(held);
}

// Permissions do not bind the super-user: as root, each body runs in a child
// that has given up those rights.
TEST_F(UpdateBracket, APermissionErrorOnTheLockFileIsNotWaitedOn) {
  EXPECT_TRUE(test::RunUnprivileged(
      [&] {
        {
          int fd = HoldLock();  // make the file, then take every right away
          platform::CloseDatabaseLockFile(fd);
        }
        ASSERT_EQ(::chmod(File("TMPTDTST.lck").c_str(), 0), 0);
        Status status = DB_BeginUpdate(db_);
        // The lock file named after why.
        EXPECT_EQ(Codes(status), (std::vector<StatusCode>{kDbNtAccessDenied, kDbOpenFailed}));
        EXPECT_TRUE(clock_.sleeps.empty());
      },
      {scratch_.path()}));
}

TEST_F(UpdateBracket, APermissionErrorOnAFileIsNotWaitedOn) {
  EXPECT_TRUE(test::RunUnprivileged(
      [&] {
        ASSERT_EQ(::chmod(File("TIDX.TST").c_str(), 0444), 0);
        ASSERT_TRUE(DB_OpenDatabase(db_).ok());
        Status status = DB_BeginUpdate(db_);
        EXPECT_TRUE(STATUS_HasCode(status.get(), kDbNtAccessDenied));
        EXPECT_FALSE(STATUS_HasCode(status.get(), kDbLocked));
        EXPECT_TRUE(clock_.sleeps.empty());
        EXPECT_EQ(db_->lock_handle, kDbLockHandleNone);
        ExpectNormal(1);
      },
      {scratch_.path()}));
}

// A file of the set held writable elsewhere while this process switches it
// to update mode: the switch waits, and a file that was open before the
// bracket is open again afterwards.
TEST_F(UpdateBracket, APassingConflictOnAFileIsWaitedOutAndTheFileStaysOpen) {
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  platform::EngineHandle writer = platform::EngineOpen(
      File("TIDX.TST").c_str(), platform::EngineAccess::kReadWrite, platform::EngineShare::kDenyNone);
  ASSERT_NE(writer, platform::kNoEngineHandle);
  clock_.on_sleep = [&](size_t n) {
    if (n == 3) platform::EngineClose(writer);
  };
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  EXPECT_EQ(clock_.sleeps, (std::vector<uint32_t>{1, 1, 1}));
  ExpectUpdating(2);
  ASSERT_TRUE(DB_EndUpdate(db_).ok());
  ExpectNormal(1);
  uint32_t open = 0;
  EXPECT_TRUE(DB_IsFileOpen(db_->files[1], &open).ok());
  EXPECT_EQ(open, 1u);
}

TEST_F(UpdateBracket, ClosingOrDestroyingInsideABracketEndsIt) {
  ASSERT_TRUE(DB_OpenDatabase(db_).ok());
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  ASSERT_TRUE(DB_CloseDatabase(db_).ok());
  EXPECT_EQ(db_->update_count, 0u);
  EXPECT_EQ(db_->lock_handle, kDbLockHandleNone);
  ExpectNormal(0);

  ASSERT_TRUE(DB_BeginUpdate(db_).ok());
  const std::string lock = LockPathText(db_);
  Forget(db_);
  DB_DeleteDatabase(db_);
  int other = platform::OpenDatabaseLockFile(lock).fd;
  EXPECT_GE(other, 0);  // the lock was let go
  platform::CloseDatabaseLockFile(other);
}

}  // namespace
}  // namespace orv
