// What every worker program of a job controller is made of, shared by the
// data mover and the maintenance worker: the start from the program's
// arguments, the stop tests, and the wait for a history database that
// another process holds.
//
// A worker serves its controller and nobody else. It ends on a stop signal
// (SIGINT, SIGTERM) and when its controller is gone (the parent watch sends
// it its own SIGTERM), and each of its waits ends on a cancel: the stop
// signal, or a StopWorkerMessage read on the channel while a request runs.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

struct AppContext;
struct Database;
struct OperationId;
struct TransportManager;

// The process's start from ADDRESS-LIST OPERATION-ID INSTALLATION (argv[1]
// to argv[3]): the application context (its reporter asks nobody), the
// operation id (cleared when the text does not parse; else it stamps every
// status), the channel to the controller's address list, whose wait for a
// request a stop signal ends, and the watch that stops the process when its
// controller is gone.
void APBU_StartWorkerProcess(AppContext* context, char** argv, OperationId** id,
                             TransportManager** channel);

// AP-15 once a stop signal came, else success.
Status APBU_StopSignalled(const AppContext* context);

// Looks for a message of the controller waiting on the channel (at most 22
// bytes): a StopWorkerMessage sets *stop; another type is APBU-61. Poll and
// receive failures are returned as they are.
Status APBU_ReadStopMessage(TransportManager* channel, uint32_t* stop);

// Registers the exit handler that closes the channel.
void APBU_CloseChannelAtExit(TransportManager* channel);

// The wait of one request for a history database that another process
// holds (another job inside its update, or a program holding a file of the
// set): it looks again every kHistoryBusyPollMs, and the worker's abort test
// ends it at once.
inline constexpr uint32_t kHistoryBusyPollMs = 50;
struct HistoryWait {
  Status (*abort)(void* argument);  // AP-15 (or the channel's failure) on a cancel
  void* argument;
  uint32_t waited;  // the request has waited; cleared for each request
  // Called at the first step of a request's wait (may be null): the worker
  // says on its status what it waits for.
  void (*begins)(void* argument);
};

// One step of the wait: the abort test, a pause, the abort test again. The
// first step of a request calls `begins` and is where tests hold a waiting
// worker ("history-wait").
Status APBU_WaitForHistory(HistoryWait* wait);

// A database's busy callback while a request waits for it (context: the
// request's HistoryWait): after a step of the wait it gives the attempt up
// (kDbRetryUpdate, which leaves nothing held), so that
// APBU_BeginUpdateWaiting begins the update again at once rather than after
// the database's own growing pauses, and a cancel is seen within a step.
inline constexpr StatusCode kDbRetryUpdate = 0x8002E;
Status APBU_HistoryBusy(void* wait);

// Begins an update of `db`, again after each kDbRetryUpdate; any other
// failure is returned. With APBU_HistoryBusy as the database's busy
// callback, this is the wait for a database another process holds.
Status APBU_BeginUpdateWaiting(Database* db);

}  // namespace orv
