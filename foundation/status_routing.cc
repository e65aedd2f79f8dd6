#include "foundation/status_routing.h"

#include <atomic>
#include <cstdio>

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

}  // namespace

StatusRouter EH_SetStatusRouter(StatusRouter router) {
  return g_router.exchange(router != nullptr ? router : &FallbackRouter);
}

uint32_t EH_RouteStatus(StatusReporter* reporter, StatusObject* chain) {
  if (chain == nullptr) return 0;
  return g_router.load()(reporter, chain);
}

uint32_t EH_ReportStatus(StatusReporter* reporter, Status chain) {
  return EH_RouteStatus(reporter, chain.get());
}

}  // namespace orv
