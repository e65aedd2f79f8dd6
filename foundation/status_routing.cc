#include "foundation/status_routing.h"

#include <atomic>
#include <cstdio>

#include "runtime/message_records.h"

namespace orv {
namespace {

// Without a router a chain is still seen: one line per status on stderr.
uint32_t FallbackRouter(StatusReporter*, StatusObject* chain) {
  for (StatusObject* status = chain; status != nullptr; status = status->next) {
    std::fprintf(stderr, "status %#x (module %u, number %u)\n", status->code,
                 StatusModule(status->code), StatusNumber(status->code));
  }
  return chain->code;
}

std::atomic<StatusRouter> g_router{&FallbackRouter};

void DefaultDefinitions(StatusObject* status) {
  if (status->message_header == nullptr) status->message_header = STATUS_DefaultMessageHeader();
  if (status->severity_class == nullptr) status->severity_class = STATUS_DefaultSeverityClass();
}

std::atomic<DefinitionLoader> g_loader{&DefaultDefinitions};

}  // namespace

StatusRouter EH_SetStatusRouter(StatusRouter router) {
  return g_router.exchange(router != nullptr ? router : &FallbackRouter);
}

uint32_t EH_RouteStatus(StatusReporter* reporter, StatusObject* chain) {
  if (chain == nullptr) return 0;
  return g_router.load()(reporter, chain);
}

DefinitionLoader EH_SetDefinitionLoader(DefinitionLoader loader) {
  return g_loader.exchange(loader != nullptr ? loader : &DefaultDefinitions);
}

void EH_LoadDefinitions(StatusObject* status) {
  if (status != nullptr) g_loader.load()(status);
}

int STATUS_IsSeverity(StatusObject* status, uint32_t severity) {
  if (status == nullptr) return 0;
  if (status->severity_class == nullptr) EH_LoadDefinitions(status);
  return status->severity_class != nullptr && status->severity_class->kind == severity ? 1 : 0;
}

uint32_t EH_ReportStatus(StatusReporter* reporter, Status chain) {
  return EH_RouteStatus(reporter, chain.get());
}

}  // namespace orv
