// Child program for the planner tests: tries once to enter an update bracket
// of the System Control Database in <directory>.
// usage: scd_update_child <directory>
// exit 0: the update began; 10: the lock was held by another process (the
// attempt would wait); 4: the database could not be opened; 11: other.
#include <cstdlib>

#include "database/control/system_control_db.h"
#include "engine/ct_engine.h"
#include "platform/clock.h"
#include "tests/database/core/db_test_database.h"

namespace {

// Any pause means the caller would have waited for the lock.
class NoWaitClock : public orv::platform::Clock {
 public:
  int64_t NowSeconds() override { return 0; }
  uint64_t MonotonicMillis() override { return 0; }
  void SleepMillis(uint32_t) override { std::_Exit(10); }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace orv;
  if (argc != 2) return 2;
  if (CT_Init(3, 132, 4) != 0) return 3;
  static NoWaitClock clock;
  platform::SetClock(&clock);
  Status status;
  SystemControlDatabase* db = DB_NewSystemControlDatabase(test::SystemDirectory(argv[1]),
                                                          kScdCurrentVersion, 0, kScdExtension,
                                                          &status);
  if (db == nullptr || DB_OpenDatabaseFiles(db)) return 4;
  status = DB_BeginUpdate(db);
  const int result = status ? 11 : 0;
  if (!status) (void)DB_EndUpdate(db);
  DB_DeleteDatabase(db);
  return result;
}
