#include "database/status/status_db_check.h"

#include "database/status/status_db.h"

namespace orv {

namespace {

DbTable* NewCheckedStatusTable(Database* db, int16_t) {
  return DB_NewStatusTable(DB_AsStatusDatabase(db));
}

// The statuses may be repaired and may all be gone (a database trimmed to
// nothing). The data file also holds the header record, which is no status:
// the file is not swept for records the index does not reach.
constexpr DbCheckTableSpec kStatusTable = {NewCheckedStatusTable, {kStatusKeyFile, 0, 0}, true,
                                           false, false, nullptr};
constexpr DbCheckTableListSpec kStatusTables = {&kStatusTable, 1};

}  // namespace

DbCheck* DB_NewStatusDatabaseCheck(StatusDatabase* db) {
  return DB_NewTableListCheck(db, &kStatusTables);
}

}  // namespace orv
