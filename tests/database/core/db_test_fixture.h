// Fixture for database tests: the engine initialised as the programs do it,
// a scratch directory for the set, and an injectable clock.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ct_engine.h"
#include "platform/clock.h"
#include "tests/database/core/db_test_database.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

// Records every sleep instead of sleeping; `on_sleep` runs after each one.
class FakeClock : public platform::Clock {
 public:
  int64_t NowSeconds() override { return static_cast<int64_t>(now_ms_ / 1000); }
  uint64_t MonotonicMillis() override { return now_ms_; }
  void SleepMillis(uint32_t ms) override {
    sleeps.push_back(ms);
    now_ms_ += ms;
    if (on_sleep) on_sleep(sleeps.size());
  }
  std::vector<uint32_t> sleeps;
  std::function<void(size_t)> on_sleep;

 private:
  uint64_t now_ms_ = 0;
};

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CT_ReleaseTables();
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    dir_ = scratch_.File("db");
  }
  void TearDown() override {
    for (Database* db : made_) DB_DeleteDatabase(db);
    platform::SetClock(nullptr);
    CT_CloseAll();
    CT_ReleaseTables();
  }

  // A constructed test database, deleted by the fixture.
  TestDatabase* Make(const char* version = "1.0a") {
    Status status;
    TestDatabase* db = NewTestDatabase(dir_, version, &status);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    if (db != nullptr) made_.push_back(db);
    return db;
  }
  void Forget(Database* db) { std::erase(made_, db); }

  // A database created on disk (bracket ended, files closed) and its object.
  TestDatabase* Created(const char* version = "1.0a") {
    TestDatabase* db = Make(version);
    Status status = DB_CreateDatabase(db);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    EXPECT_TRUE(DB_EndUpdate(db).ok());
    return db;
  }

  bool Exists(const std::string& name) const {
    struct stat st;
    return ::stat((dir_ + "/" + name).c_str(), &st) == 0;
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  static std::string LockPathText(Database* db) { return PATH_FullText(db->lock_path); }

  ScratchDir scratch_;
  std::string dir_;
  std::vector<Database*> made_;
};

// The codes of a chain, in order.
inline std::vector<StatusCode> Codes(const Status& status) {
  std::vector<StatusCode> codes;
  for (const StatusObject* s = status.get(); s != nullptr; s = s->next) codes.push_back(s->code);
  return codes;
}

}  // namespace orv::test
