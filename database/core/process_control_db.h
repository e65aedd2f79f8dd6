// The process's System Control Database: the one object the console
// program made at start-up and keeps for its whole life. Lookups that
// always go to the installation's central database (the target services of
// volumes) reach it here, whatever database their own table belongs to.
// Main thread only; the pointer is not owned.
#pragma once

namespace orv {

struct SystemControlDatabase;

// Makes `db` (or none) the process's System Control Database; returns the
// one before.
SystemControlDatabase* DB_SetProcessControlDatabase(SystemControlDatabase* db);
// The process's System Control Database, or null when there is none.
SystemControlDatabase* DB_GetProcessControlDatabase();

}  // namespace orv
