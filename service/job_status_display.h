// The job status display.
//
// The process's single view of the work in progress: one JobStatusRecord
// (message 206) holding the current status, the media driver's code, the
// medium and drive in use, two amounts, a free text and the object worked
// on. Each change is written to the job log (when it is on) and published to
// the monitors through the job monitor server, together with the current
// file (207) and directory (208). The hooks are empty here; the data mover's
// variant fills them with its console output.
#pragma once

#include <cstdint>

#include "runtime/net_location.h"
#include "runtime/status.h"
#include "service/app_codes.h"
#include "service/channel_messages.h"

namespace orv {

struct PathName;
struct ShutdownSignal;

inline constexpr StatusCode kSpuiStopByMonitor = MakeStatusCode(0x4B, 18);  // SPUI-18
inline constexpr StatusCode kSpuiStopAtConsole = MakeStatusCode(0x4B, 19);  // SPUI-19

// Resource type of the media driver's status texts.
inline constexpr uint16_t kMediaDriverTextType = 7;

struct JobStatusDisplay;

// The hook operations, empty by default.
struct DisplayHooks {
  void (*close)(JobStatusDisplay* display, uint32_t value);
  void (*refresh)(JobStatusDisplay* display);
  void (*update)(JobStatusDisplay* display);
  void (*path)(JobStatusDisplay* display, const char* text);
  void (*data_set)(JobStatusDisplay* display, const char* text);
  void (*state)(JobStatusDisplay* display, StatusCode state);
  void (*label)(JobStatusDisplay* display, const char* text);  // the text hook
};

// An optional console object of a program's variant; freed with the display.
struct DisplayConsole {
  void (*refresh)(DisplayConsole* console);
  void (*destroy)(DisplayConsole* console);
};

// Writes one line to the process's job log.
using JobLogWriter = void (*)(const char* line);

struct JobStatusDisplay {
  uint32_t no_operator;  // 1 until a job marks the display attended
  uint32_t state_code;
  DisplayConsole* console;   // owned, or null
  PathName* directory;       // owned: the remembered directory
  NetLocation location;      // the location last shown
  JobStatusRecord record;
  PathMessage path_message;        // 207 and 208
  AmountsMessage amounts_message;  // 209 and 210
  DisplayHooks hooks;
  JobLogWriter job_log;          // null while the job log is off
  ShutdownSignal* stop_signal;   // the process's stop signal, or null
  uint32_t start_time;           // the process's start time
  uint32_t publishing_held;      // 1 while changes of the record are kept back
};

JobStatusDisplay* SPUI_NewDisplay();
void SPUI_InitDisplay(JobStatusDisplay* display);
void SPUI_DeleteDisplay(JobStatusDisplay* display);
// The process's display while one exists, else null.
JobStatusDisplay* SPUI_Current();

void SPUI_SetStatus(JobStatusDisplay* display, uint32_t message_id, const NetLocation* location);
// As SPUI_SetStatus with a text in place of a location.
void SPUI_SetStatusText(JobStatusDisplay* display, uint32_t message_id, const char* text);
void SPUI_SetStatusObject(JobStatusDisplay* display, uint32_t message_id,
                          const NetLocation* location);
void SPUI_SetStatusMessage(JobStatusDisplay* display, uint32_t message_id, uint32_t flag);
void SPUI_MediaDriverStatus(JobStatusDisplay* display, uint32_t code);
void SPUI_SetMediaName(JobStatusDisplay* display, const char* name);
void SPUI_SetDriveField(JobStatusDisplay* display, const char* text);
void SPUI_SetText(JobStatusDisplay* display, const char* text);
// kind 1: the path is the current file; any other: the current directory.
void SPUI_ShowPath(JobStatusDisplay* display, PathName* path, uint32_t kind);
void SPUI_ShowAmounts209(JobStatusDisplay* display, double first, double second);
void SPUI_ShowAmounts210(JobStatusDisplay* display, double first, double second);
// AP-15 when the job is to end: the stop signal, or a monitor's abort request
// (which holds for the rest of the job, see MON_JobAborted).
Status SPUI_CheckCancel(JobStatusDisplay* display);
void SPUI_PublishRecord(JobStatusDisplay* display);
// Keeps changes of the record from the monitors until publishing resumes:
// the steps of an attempt that may end as the one before it did need not
// flicker on every monitor. Resuming with `publish` sends the record as it
// is then; without, the caller has put back what the monitors last got.
void SPUI_HoldPublishing(JobStatusDisplay* display);
void SPUI_ResumePublishing(JobStatusDisplay* display, bool publish);

}  // namespace orv
