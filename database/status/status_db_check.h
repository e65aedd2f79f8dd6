// The database check's table procedure for the Status Database: after its
// files as a whole (phase 0), every stored status by its key with the
// default record check.
//
//   DbCheck* check = DB_NewStatusDatabaseCheck(db);
//   Status s = DB_OpenCheckReport(check);
//   if (!s) s = DB_RunCheck(check);   // DB-57, DB-59, or a failure chain
//   DB_DeleteCheck(check);
#pragma once

#include "database/check/db_check.h"

namespace orv {

struct StatusDatabase;

// A mode-0 check of the Status Database with its table procedure installed.
DbCheck* DB_NewStatusDatabaseCheck(StatusDatabase* db);

}  // namespace orv
