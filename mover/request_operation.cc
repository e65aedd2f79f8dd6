/*
 * Keeps one process-wide table of operation calls and builds operation objects through it. The
 * table is borrowed, not copied, so it must outlive its use.
 */
#include "mover/request_operation.h"

#include "database/core/db_table.h"
#include "mover/worker_app.h"

namespace orv {

namespace {
const OperationCalls* g_calls = nullptr;
}  // namespace

const OperationCalls* APBU_SetOperationCalls(const OperationCalls* calls) {
  const OperationCalls* before = g_calls;
  g_calls = calls;
  return before;
}

const OperationCalls* APBU_OperationCalls() { return g_calls; }

Status APBU_NewOperation(WorkerApp* app, DbTable* volumes, DbTable* media, DbTable* devices,
                         OperationObject** operation) {
  *operation = nullptr;
  if (g_calls != nullptr && g_calls->make != nullptr) {
    Status status = g_calls->make(app, volumes, media, devices, operation);
    // On a failure or a built object the tables are the constructor's concern; only success with a
    // null object reaches the deletes.
    if (!status.ok() || *operation != nullptr) return status;
  }
  DB_DeleteTable(volumes);
  DB_DeleteTable(media);
  DB_DeleteTable(devices);
  return STATUS_NewWithFile(kApbuUnknownCode, nullptr, "%hu", app->work.operation);
}

}  // namespace orv
