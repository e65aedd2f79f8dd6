/*
 * Passes a chain of statuses to the outlets a reporter has switched on, by way of two replaceable
 * function pointers. EH_ReportStatus and EH_RouteStatus both lead to the router in g_router, by
 * default RouteToReporter, while the loader in g_loader supplies severity classes. The order
 * inside RouteToReporter matters: definitions are loaded before the severity class is read for
 * counting and display. The outlets then run one after another, and what the callbacks return does
 * not change the result, which is the first status's code.
 */
#include "foundation/status_routing.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/ct_engine.h"
#include "foundation/error_report.h"
#include "foundation/operation_id.h"
#include "foundation/status_codes.h"
#include "runtime/error_log.h"
#include "runtime/memory.h"
#include "runtime/message_records.h"
#include "runtime/status_reporter.h"

namespace orv {
namespace {

// Index of the severity counter that counts a chain of the given kind.
int CounterIndex(uint32_t kind) {
  switch (kind) {
    case kSeverityNote: return 1;
    case kSeverityWarning: return 2;
    case kSeverityBigError:
    case kSeverityScreenError: return 3;
    case kSeverityInternalError: return 4;
    // Kinds without a case of their own share counter 0, so the counter array needs the indices 0
    // to 4.
    default: return 0;
  }
}

void ShowOnConsole(StatusObject* chain) {
  EH_PrintStatusChain(chain, stdout, kReportConsole);
  // Flushed at once, so that the report does not wait in the stdout buffer if the process ends
  // abruptly.
  std::fflush(stdout);
}

uint32_t RouteToReporter(StatusReporter* reporter, StatusObject* chain) {
  EH_StampChain(reporter, chain);
  for (StatusObject* status = chain; status != nullptr; status = status->next) {
    EH_LoadDefinitions(status);
  }
  // The last status decides the severity and the first one supplies the returned code, so for a
  // chain A, B, C the severity comes from C and the code from A.
  const StatusObject* last = STATUS_Last(chain);
  const SeverityClass* severity = last->severity_class;
  const bool shown = severity != nullptr && severity->console_flags != 0;

  if (reporter == nullptr) {
    // No reporting context yet: the console is the only place to go.
    if (shown) ShowOnConsole(chain);
    return chain->code;
  }

  // A chain whose last status has no severity class even after loading is counted as kind 0.
  reporter->severity_counters[CounterIndex(severity != nullptr ? severity->kind : 0)]++;

  // The store callback writes to the database; while the engine is dying in
  // its fatal hook it must not be entered again.
  if (reporter->store_flag != 0 && reporter->store_callback != nullptr && !CT_InFatalHook()) {
    // Holding the returned status here frees it at the end of the block. It is not reported, as
    // that would enter the routing again from within, and the outlets below still run.
    Status ignored = reporter->store_callback(reporter, chain);
  }
  if (reporter->text_log_flag != 0 && reporter->error_log != nullptr) {
    EH_LogStatus(chain, reporter->error_log);
  }
  if (reporter->notify_flag != 0 && reporter->notify_callback != nullptr) {
    Status ignored = reporter->notify_callback(reporter, chain);
  }
  if (reporter->display_flag != 0 && shown) {
    // A prompt needs both the flag and a callback; with the flag alone the chain still appears on
    // the console.
    if (reporter->prompt_flag != 0 && reporter->display_callback != nullptr) {
      reporter->display_callback(reporter, chain, kReportedChainPrompt);
    } else {
      ShowOnConsole(chain);
    }
  }
  return chain->code;
}

// Neither pointer is ever null, because the setters replace null with the default. Callers can
// therefore invoke the loaded value without testing it.
std::atomic<StatusRouter> g_router{&RouteToReporter};
std::atomic<DefinitionLoader> g_loader{&EH_LoadDefinitionsFromResources};

}  // namespace

StatusRouter EH_SetStatusRouter(StatusRouter router) {
  return g_router.exchange(router != nullptr ? router : &RouteToReporter);
}

uint32_t EH_RouteStatus(StatusReporter* reporter, StatusObject* chain) {
  if (chain == nullptr) return 0;
  return g_router.load()(reporter, chain);
}

uint32_t EH_ReportStatus(StatusReporter* reporter, Status chain) {
  return EH_RouteStatus(reporter, chain.get());
}

void EH_StampChain(StatusReporter* reporter, StatusObject* chain) {
  if (reporter == nullptr) return;
  // Every chain the process reports or logs is stamped: the one place to
  // note that it met its limit of open files.
  if (STATUS_FindOpenFileLimit(chain) != nullptr) reporter->open_file_limit_met = 1;
  for (StatusObject* status = chain; status != nullptr; status = status->next) {
    // The old stamps go first, even when the reporter has nothing to replace them with; the fields
    // then stay null. Each status gets copies of its own, since stamping again frees them status
    // by status.
    MEM_Free(status->application_name);
    status->application_name = nullptr;
    MEM_Free(status->operation_id);
    status->operation_id = nullptr;
    if (reporter->owner_name != nullptr) status->application_name = MEM_StrDup(reporter->owner_name);
    if (reporter->operation_id != nullptr) {
      auto* id = static_cast<OperationId*>(MEM_Alloc(sizeof(OperationId)));
      std::memcpy(id, reporter->operation_id, sizeof(OperationId));
      status->operation_id = id;
    }
  }
}

void EH_LogStatus(StatusObject* chain, ErrorLog* log) {
  if (chain == nullptr || log == nullptr) return;
  std::FILE* stream = EH_OpenErrorLog(log);
  if (stream == nullptr) return;
  EH_PrintStatusChain(chain, stream, kReportLog);
  EH_CloseErrorLog(log);
}

DefinitionLoader EH_SetDefinitionLoader(DefinitionLoader loader) {
  return g_loader.exchange(loader != nullptr ? loader : &EH_LoadDefinitionsFromResources);
}

void EH_LoadDefinitions(StatusObject* status) {
  if (status != nullptr) g_loader.load()(status);
}

int STATUS_IsSeverity(StatusObject* status, uint32_t severity) {
  if (status == nullptr) return 0;
  if (status->severity_class == nullptr) EH_LoadDefinitions(status);
  // Tested again because the loader may leave the class unset.
  return status->severity_class != nullptr && status->severity_class->kind == severity ? 1 : 0;
}

}  // namespace orv
