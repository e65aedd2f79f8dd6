// Child program for the update-bracket tests with real processes.
//
// usage: db_lock_child hold <directory> <marker file>
//          opens the test database, enters an update bracket, creates the
//          marker file and waits to be killed.
//        db_lock_child perm <directory> <open first: 0 or 1>
//          as an unprivileged user (when started by the super-user), enters
//          an update bracket that must fail at once with access denied and
//          without DB-25: exit 0, 10 when it waited, 11 for another result.
//        db_lock_child create <directory> -
//          creates the test database (a new set) and ends its bracket: exit 0.
//        db_lock_child count <directory> <iterations>
//          adds 1 to the counter record that many times, each inside its
//          own update bracket.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "platform/clock.h"
#include "tests/database/core/db_test_database.h"
#include "tests/helpers/fake_clock.h"

namespace {

int BeginRefused(const char* directory, bool open_first) {
  using namespace orv;
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 12;
  // Any pause means the caller waited.
  static test::FakeClock clock;
  clock.before_sleep = [](size_t, uint32_t) { std::_Exit(10); };
  platform::SetClock(&clock);
  Status status;
  test::TestDatabase* db = test::NewTestDatabase(directory, "1.0a", &status);
  if (db == nullptr) return 4;
  int result = 13;
  if (!open_first || !DB_OpenDatabase(db)) {
    status = DB_BeginUpdate(db);
    const bool refused = STATUS_HasCode(status.get(), kDbNtAccessDenied) &&
                         !STATUS_HasCode(status.get(), kDbLocked);
    result = refused && db->lock_handle == kDbLockHandleNone ? 0 : 11;
  }
  DB_DeleteDatabase(db);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv;
  if (argc != 4) return 2;
  if (CT_Init(3, 132, 4) != 0) return 3;
  if (std::strcmp(argv[1], "perm") == 0) return BeginRefused(argv[2], argv[3][0] == '1');
  Status status;
  test::TestDatabase* db = test::NewTestDatabase(argv[2], "1.0a", &status);
  if (db == nullptr) return 4;
  if (std::strcmp(argv[1], "create") == 0) {
    const bool created = DB_CreateDatabase(db).ok() && DB_EndUpdate(db).ok();
    DB_DeleteDatabase(db);
    return created ? 0 : 5;
  }
  if (DB_OpenDatabase(db)) {
    DB_DeleteDatabase(db);
    return 4;
  }

  if (std::strcmp(argv[1], "hold") == 0) {
    if (DB_BeginUpdate(db)) return 5;
    { std::ofstream marker(argv[3]); }
    for (;;) platform::CurrentClock().SleepMillis(1000);
  }

  const long iterations = std::atol(argv[3]);
  const int16_t file = test::VersionFile(db);
  int result = 0;
  for (long i = 0; i < iterations && result == 0; ++i) {
    if (DB_BeginUpdate(db)) {
      result = 6;
      break;
    }
    uint8_t record[test::kTestRecordLength] = {};
    if (CT_ReadFixedRecord(file, test::kCounterPosition, record) != 0) result = 7;
    uint32_t value = record[4] | (record[5] << 8) | (record[6] << 16) | (uint32_t{record[7]} << 24);
    ++value;
    for (int k = 0; k < 4; ++k) record[4 + k] = static_cast<uint8_t>(value >> (8 * k));
    if (result == 0 && CT_WriteFixedRecord(file, test::kCounterPosition, record) != 0) result = 8;
    if (DB_EndUpdate(db) && result == 0) result = 9;
  }
  DB_DeleteDatabase(db);
  return result;
}
