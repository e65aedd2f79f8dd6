// The one road by which a program reports a status chain.
//
// EH_RouteStatus stamps a chain with the reporter's identity, loads its
// message definitions, counts it by severity and hands it on as the
// reporter's flags say: to the store callback (Status Database), to the text
// error log, to the notify callback, and to the console or, when the operator
// is to be asked, to the display callback. The chain stays with the caller;
// EH_ReportStatus routes it and frees it. Without a reporter a chain is shown
// on the console. Tests may install a router of their own.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

struct ErrorLog;

// Prompt id used when routing asks the operator about a reported chain.
inline constexpr uint32_t kReportedChainPrompt = 0xD0001;

// Routes a chain; returns the first status's code.
using StatusRouter = uint32_t (*)(StatusReporter* reporter, StatusObject* chain);

// Installs the router and returns the one before (null restores the
// reporter's routing).
StatusRouter EH_SetStatusRouter(StatusRouter router);

// Counts, stores, logs, notifies and shows the chain; the chain stays with the
// caller. Returns the first status's code (0 for null).
uint32_t EH_RouteStatus(StatusReporter* reporter, StatusObject* chain);

// EH_RouteStatus, then frees the chain. Returns the first status's code.
uint32_t EH_ReportStatus(StatusReporter* reporter, Status chain);

// Writes the reporter's owner name and operation identifier into every status
// of the chain, replacing earlier stamps.
void EH_StampChain(StatusReporter* reporter, StatusObject* chain);

// Appends the chain's error report (log form) to the text error log; nothing
// is written when the log cannot be opened.
void EH_LogStatus(StatusObject* chain, ErrorLog* log);

// Gives a status its message header and severity class from the message
// resources, falling back to the built-in defaults (once per status). Tests
// may install a loader of their own (null restores the resource loader).
using DefinitionLoader = void (*)(StatusObject* status);
DefinitionLoader EH_SetDefinitionLoader(DefinitionLoader loader);
void EH_LoadDefinitions(StatusObject* status);

// 1 when the status's severity class is of the given kind (definitions are
// loaded first when missing), else 0.
int STATUS_IsSeverity(StatusObject* status, uint32_t severity);

}  // namespace orv
