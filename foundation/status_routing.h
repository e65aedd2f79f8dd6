// The one road by which a program reports a status chain.
//
// EH_RouteStatus hands a chain to the process's reporting context; the chain
// stays with the caller. EH_ReportStatus routes it and frees it. Until a
// program installs its router (the message tables, the error report and the
// reporter's stores), chains are written to standard error by their codes.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

// Routes a chain; returns the first status's code.
using StatusRouter = uint32_t (*)(StatusReporter* reporter, StatusObject* chain);

// Installs the router and returns the one before (null restores the fallback).
StatusRouter EH_SetStatusRouter(StatusRouter router);

// Counts, stores, logs, notifies and shows the chain; the chain stays with the
// caller. Returns the first status's code (0 for null).
uint32_t EH_RouteStatus(StatusReporter* reporter, StatusObject* chain);

// EH_RouteStatus, then frees the chain. Returns the first status's code.
uint32_t EH_ReportStatus(StatusReporter* reporter, Status chain);

// Gives a status its message header and severity class (from the message
// resources once they are installed; the built-in defaults until then).
using DefinitionLoader = void (*)(StatusObject* status);
DefinitionLoader EH_SetDefinitionLoader(DefinitionLoader loader);
void EH_LoadDefinitions(StatusObject* status);

// 1 when the status's severity class is of the given kind (definitions are
// loaded first when missing), else 0.
int STATUS_IsSeverity(StatusObject* status, uint32_t severity);

}  // namespace orv
