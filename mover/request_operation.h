// The request's operation object: what the worker asks of the operation
// classes and of the operation driver that performs a request.
//
// The classes and the driver are installed as one table of calls
// (APBU_SetOperationCalls). Without a table, or when its constructor knows
// no class for the request's code, the code is unknown: APBU-56.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

struct DbTable;
struct FileHistoryDatabase;
struct OperationObject;
struct WorkerApp;

struct OperationCalls {
  // Builds the object of the request's code with the request's settings and
  // takes the three tables over. A null object without a failure: no class
  // for the code.
  Status (*make)(WorkerApp* app, DbTable* volumes, DbTable* media, DbTable* devices,
                 OperationObject** operation);
  void (*set_name_space)(OperationObject* operation, int32_t name_space);
  void (*set_database)(OperationObject* operation, FileHistoryDatabase* db);
  // The operation's DBMEDIA table, its current record the request's medium.
  DbTable* (*media_table)(OperationObject* operation);
  // Makes the Mover of the request and performs the request.
  Status (*perform)(WorkerApp* app, OperationObject* operation);
  // Takes the operation's Backup List Database of left-over data sets,
  // closes and frees it, and copies its extension (at most 4 characters and
  // the NUL); false when there is none.
  bool (*take_backup_list)(OperationObject* operation, char (&extension)[5]);
  void (*destroy)(OperationObject* operation);
};

// Installs the calls (null: none). Returns the table before.
const OperationCalls* APBU_SetOperationCalls(const OperationCalls* calls);
const OperationCalls* APBU_OperationCalls();

// The operation of the request's code. An unknown code gives APBU-56 with
// an empty temporary file attached, and the three tables are deleted.
Status APBU_NewOperation(WorkerApp* app, DbTable* volumes, DbTable* media, DbTable* devices,
                         OperationObject** operation);

}  // namespace orv
