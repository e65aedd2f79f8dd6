/*
 * Keeps one process-wide pointer, null until first set; the setter swaps it and hands back the
 * previous value.
 */
#include "database/core/process_control_db.h"

#include <utility>

namespace orv {
namespace {
SystemControlDatabase* g_control_database = nullptr;
}  // namespace

SystemControlDatabase* DB_SetProcessControlDatabase(SystemControlDatabase* db) {
  return std::exchange(g_control_database, db);
}

SystemControlDatabase* DB_GetProcessControlDatabase() { return g_control_database; }

}  // namespace orv
