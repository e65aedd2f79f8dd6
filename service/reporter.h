// The status reporter's operations: making and freeing the process's
// reporting context, its identity, operator questions and their answers.
// The storing side (the Status Database) is service/reporter_store.h.
#pragma once

#include <cstdint>

#include "runtime/status.h"
#include "runtime/status_reporter.h"

namespace orv {

// What a poll hook sets *answered to when the job was aborted while a
// question was pending: the question then takes its default answer.
inline constexpr uint32_t kPollAnswerAborted = 2;

inline constexpr uint32_t kModuleEhmgr = 0x5A;
inline constexpr StatusCode kEhmgrNoRecipient = MakeStatusCode(kModuleEhmgr, 5);
inline constexpr StatusCode kEhmgrMailFileOpen = MakeStatusCode(kModuleEhmgr, 6);   // "%s"
inline constexpr StatusCode kEhmgrMailFailed = MakeStatusCode(kModuleEhmgr, 8);
inline constexpr StatusCode kEhmgrNoTempFile = MakeStatusCode(kModuleEhmgr, 10);
inline constexpr StatusCode kEhmgrReplaced = MakeStatusCode(kModuleEhmgr, 16);      // "%s%s"
// A file of a damaged Status Database set aside: its name, the name it got.
inline constexpr StatusCode kEhmgrSetAside = MakeStatusCode(kModuleEhmgr, 17);      // "%s%s"

inline constexpr uint16_t kDefaultMaxStatuses = 200;
inline constexpr uint16_t kDefaultMaxAgeDays = 14;
// Between two polls for an operator's answer.
inline constexpr uint32_t kAnswerPollMillis = 100;

// A new reporter for the installation directory (taken over), with the text
// error log (or null) and the display callback. Store and notification
// off, display on, prompts off, limits 200 statuses and 14 days.
[[nodiscard]] StatusReporter* EHMGR_New(PathName* directory, ErrorLog* error_log,
                                        ReporterDisplayCallback display_callback);
// Releases what the reporter holds (paths, Status Database, texts) and
// leaves it cleared; EHMGR_Delete also frees it. Null is ignored.
void EHMGR_Destroy(StatusReporter* reporter);
void EHMGR_Delete(StatusReporter* reporter);

// Replace the owned copies (null clears).
void EHMGR_SetOwnerName(StatusReporter* reporter, const char* name);
void EHMGR_SetDescription(StatusReporter* reporter, const char* description);
void EHMGR_SetOperationId(StatusReporter* reporter, const OperationId* id);

// The answer code of the prompt's first answer record; 0 when it has none.
uint16_t EHMGR_DefaultAnswer(StatusReporter* reporter, uint32_t prompt_id);

// Stamps the chain, loads its definitions, stores it when the store flag is
// set, then asks the operator (EHMGR_AskOperator). The chain stays with the
// caller.
uint16_t EHMGR_Report(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id);

// The display callback of the console programs: without a display (or for a
// class not shown on the console) the prompt's default answer; with the
// prompt flag the operators are asked through the monitors' hooks; else the
// chain is printed on standard output and the default answer taken.
uint16_t EHMGR_AskOperator(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id);

// Polls the answer hook every 100 ms until an answer comes. A stop signal
// ends the wait with the prompt's default answer (operators may never
// connect). Without a poll hook the answer is 0. The end-prompt hook runs
// afterwards.
uint16_t EHMGR_WaitForAnswer(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id);

}  // namespace orv
