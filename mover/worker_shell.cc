// The start, stop tests and history waits every worker program shares
// (see worker_shell.h).
#include "mover/worker_shell.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "database/core/database.h"
#include "foundation/exit_handlers.h"
#include "foundation/operation_id.h"
#include "foundation/shutdown_signal.h"
#include "mover/worker_app.h"
#include "platform/clock.h"
#include "platform/host_path.h"
#include "platform/parent_watch.h"
#include "platform/test_failpoint.h"
#include "runtime/byte_order.h"
#include "service/app_codes.h"
#include "service/app_context.h"
#include "service/channel_messages.h"
#include "service/reporter.h"
#include "service/transport_manager.h"

namespace orv {

namespace {

constexpr uint16_t kStopReadSize = 22;

// A stop while the worker waits for the next request ends the wait.
Status StopWhileIdle(void* context) {
  return APBU_StopSignalled(static_cast<const AppContext*>(context));
}

void CloseChannel(void* channel) { NETIPC_CloseChannel(static_cast<TransportManager*>(channel)); }

}  // namespace

void APBU_StartWorkerProcess(AppContext* context, char** argv, OperationId** id,
                             TransportManager** channel) {
  char program[PATH_MAX] = {};
  if (::realpath(argv[0], program) == nullptr) {
    std::strncpy(program, argv[0], sizeof program - 1);
  }
  AP_Startup(context, EHMGR_AskOperator, platform::FromHostPath(program).c_str(), argv[3]);
  context->reporter->prompt_flag = 0;
  // The stop signals are taken by now; a worker whose controller is gone
  // stops as it would on SIGTERM: nobody takes its results, and what it
  // holds (a drive, a database) is kept from the next job.
  (void)platform::StopWhenParentEnds();

  *id = ORV_NewOperationId();
  if (ORV_ParseOperationId(*id, argv[2]).ok()) {
    EHMGR_SetOperationId(context->reporter, *id);
  } else {
    ORV_ClearOperationId(*id);
  }
  *channel = NETIPC_New();
  NETIPC_SetPeerAddressList(*channel, argv[1]);
  NETIPC_SetIdleCallback(*channel, &StopWhileIdle, context);
}

Status APBU_StopSignalled(const AppContext* context) {
  const ShutdownSignal* stop = context->stop_signal;
  if (stop != nullptr && stop->stop.load() != 0) return STATUS_New(kApJobCancelled, nullptr, "");
  return nullptr;
}

Status APBU_ReadStopMessage(TransportManager* channel, uint32_t* stop) {
  *stop = 0;
  if (channel == nullptr) return nullptr;
  int ready = 0;
  Status status = NETIPC_Poll(channel, &ready);
  if (!status.ok() || ready == 0) return status;
  uint8_t message[kStopReadSize] = {};
  uint16_t length = 0;
  status = NETIPC_Receive(channel, sizeof message, message, &length);
  if (!status.ok()) return status;
  const uint32_t type = length >= 18 ? LoadLe32(message + 14) : 0;
  if (type == kMsgStopWorker) {
    *stop = 1;
    return nullptr;
  }
  return STATUS_New(kApbuUnexpectedType, nullptr, "%lu%lu", static_cast<unsigned long>(type),
                    static_cast<unsigned long>(kMsgStopWorker));
}

void APBU_CloseChannelAtExit(TransportManager* channel) {
  EXIT_RegisterHandler(&CloseChannel, channel);
}

Status APBU_WaitForHistory(HistoryWait* wait) {
  if (wait->waited == 0) {
    wait->waited = 1;
    if (wait->begins != nullptr) wait->begins(wait->argument);
    // Tests hold a waiting worker here, once a request.
    platform::FailpointPause("history-wait");
  }
  Status status = wait->abort(wait->argument);
  if (!status.ok()) return status;
  platform::CurrentClock().SleepMillis(kHistoryBusyPollMs);
  return wait->abort(wait->argument);
}

Status APBU_HistoryBusy(void* wait) {
  Status status = APBU_WaitForHistory(static_cast<HistoryWait*>(wait));
  if (!status.ok()) return status;
  return STATUS_New(kDbRetryUpdate, nullptr, "");
}

Status APBU_BeginUpdateWaiting(Database* db) {
  for (;;) {
    Status status = DB_BeginUpdate(db);
    if (!STATUS_HasCode(status.get(), kDbRetryUpdate)) return status;
  }
}

}  // namespace orv
