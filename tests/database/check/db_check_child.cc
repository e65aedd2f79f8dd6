// Crash-test subject for the database check: opens the three-key test
// database and makes one table write. Run with ORV_FAILPOINT_WRITES=K it
// ends after its K-th engine write.
//
// usage: db_check_child <host directory> add|change|delete <id>
#include <cstdlib>
#include <string>

#include "engine/ct_engine.h"
#include "tests/database/core/db_three_key_table.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (argc < 4) return 2;
  if (CT_Init(3, 132, 4) != 0) return 3;
  Status status;
  test::TestDatabase* db =
      test::NewTestDatabase(argv[1], "1.0a", &status, test::kTripleFiles);
  if (db == nullptr) return 4;
  if (DB_OpenDatabase(db)) return 5;
  const auto id = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
  const bool failed = !test::RunTripleOp(db, argv[2], id).ok();
  DB_DeleteDatabase(db);
  return failed ? 6 : 0;
}
