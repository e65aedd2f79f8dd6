// The process's reporting context.
//
// One StatusReporter exists per console program; it is made current with
// STATUS_SetReporter. It carries the identity stamped into reported statuses,
// the switches that decide where a reported chain goes, the severity counters,
// the exit code and the callbacks through which chains are shown, stored and
// notified. Status objects read its directory (debug files are made there).
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

struct ErrorLog;
struct ShutdownSignal;
struct StatusDatabase;

// Asks the operator about a chain; returns the answer.
using ReporterDisplayCallback = uint16_t (*)(StatusReporter* reporter, StatusObject* chain,
                                             uint32_t prompt_id);
using ReporterShowPromptHook = void (*)(StatusObject* chain, uint32_t prompt_id);
using ReporterPollAnswerHook = void (*)(uint32_t* answered, uint16_t* answer, uint32_t* extra1,
                                        uint32_t* extra2);
using ReporterEndPromptHook = void (*)();
using ReporterChainCallback = Status (*)(StatusReporter* reporter, StatusObject* chain);

inline constexpr int kSeverityCounterCount = 5;

struct StatusReporter {
  PathName* directory;             // owned: the installation directory
  ErrorLog* error_log;             // not owned: the text error log, or null
  PathName* mail_volume;           // owned or null
  StatusDatabase* status_database; // owned or null
  OperationId* operation_id;       // owned copy or null
  char* description;               // owned or null
  char* owner_name;                // owned or null: stamped as the application name
  uint8_t store_flag;
  uint8_t text_log_flag;
  uint8_t display_flag;
  uint8_t prompt_flag;
  uint8_t notify_flag;
  uint16_t maximum_statuses;       // "Max. exceptions in DB"
  uint16_t maximum_age_days;       // "Max. exception age"
  uint32_t exit_code;
  uint16_t severity_counters[kSeverityCounterCount];
  ReporterDisplayCallback display_callback;
  ReporterShowPromptHook show_prompt_hook;
  ReporterPollAnswerHook poll_answer_hook;
  ReporterEndPromptHook end_prompt_hook;
  ReporterChainCallback notify_callback;
  ReporterChainCallback store_callback;
  uint32_t help;                   // non-zero: the error report offers help (0 when made)
  ShutdownSignal* stop_signal;     // not owned, or null: a stop ends waiting for an answer
  // How often since this was last cleared (a job's start clears it) the
  // store callback could not store a status or a chain: what it lost is in
  // the text log alone.
  uint32_t store_failures;
  // Non-zero once a chain reported or logged since a job's start said the
  // process ran out of open files (STATUS_FindOpenFileLimit).
  uint32_t open_file_limit_met;
};

}  // namespace orv
