// The database check's table procedure for the installation's job queue
// database: after its files as a whole (phase 0), the queue record and the
// job entries by each of their keys, with the default record check.
//
//   DbCheck* check = JOBQ_NewDatabaseCheck(db);   // db: DB_NewJobQueueDatabase
//   Status s = DB_OpenCheckReport(check);
//   if (!s) s = DB_RunCheck(check);   // DB-57, DB-59, or a failure chain
//   DB_DeleteCheck(check);
#pragma once

#include "database/check/db_check.h"

namespace orv {

// A mode-0 check of the job queue database with its table procedure.
DbCheck* JOBQ_NewDatabaseCheck(Database* db);

}  // namespace orv
