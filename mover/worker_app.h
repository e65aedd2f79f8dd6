// The data mover's worker process: the application object, its start-up and
// clean-up, the request loop that serves one VolumeWorkMessage at a time on
// the channel to the job controller, the reply, and the stop and abort tests
// that every long-running step calls.
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>

#include "media/media_driver.h"
#include "mover/buffer_pool.h"
#include "mover/history_manager.h"
#include "mover/volume_messages.h"
#include "mover/worker_display.h"
#include "mover/worker_shell.h"
#include "runtime/error_log.h"
#include "runtime/status.h"
#include "service/app_context.h"
#include "service/database_waits.h"

namespace orv {

struct DbTable;
struct TransportManager;
struct WorkerApp;

inline constexpr StatusCode kApbuMediumMismatch = 0x210032;   // APBU-50 "%s%s%s"
inline constexpr StatusCode kApbuLabelUnreadable = 0x210033;  // APBU-51 "%s%s"
inline constexpr StatusCode kApbuNoVolume = 0x210034;         // APBU-52 "%s%s"
inline constexpr StatusCode kApbuNoDevice = 0x210035;         // APBU-53 "%s"
inline constexpr StatusCode kApbuNoOperation = 0x210036;      // APBU-54 "%s"
inline constexpr StatusCode kApbuNoHistory = 0x210037;        // APBU-55 "%s"
inline constexpr StatusCode kApbuUnknownCode = 0x210038;      // APBU-56 "%hu"
inline constexpr StatusCode kApbuUnexpectedType = 0x21003D;   // APBU-61 "%lu%lu"
inline constexpr StatusCode kApbuRequestStart = 0x21002D;     // APBU-45 "%s%s%s%s"
inline constexpr StatusCode kApbuRequestStartNoMedium = 0x21002E;  // APBU-46 "%s%s"
inline constexpr StatusCode kApbuNoMonitorServer = 0x210047;  // APBU-71
inline constexpr StatusCode kApbuMediaRecordNotAdded = 0x21004A;  // APBU-74 "%lu"
inline constexpr StatusCode kApDriveTraceAttached = 0x170029;  // AP-41
// A blank medium was labelled: the mover's own code, since the media
// manager's 0x2D002E tells a drive asking for its medium to be removed.
inline constexpr StatusCode kApbuLabelledBlank = 0x21007C;    // APBU-124 "%s%s"
inline constexpr StatusCode kMdBlankMedium = 0x140060;
inline constexpr StatusCode kMdDeviceBusy = 0x140043;
inline constexpr StatusCode kBsLeftOver6 = 0x2C0006;
inline constexpr StatusCode kBsLeftOver7 = 0x2C0007;

// Status lines of the display.
inline constexpr uint32_t kLineVolume = 0x21004F;         // APBU-79
inline constexpr uint32_t kLineOpenHistory = 0x210024;    // APBU-36
inline constexpr uint32_t kLineCloseHistory = 0x210025;   // APBU-37
inline constexpr uint32_t kLineWaiting = 0x21007A;        // APBU-122
// The request waits for what another job or program holds: the volume's
// history database, or the drive (the drive's name follows).
inline constexpr uint32_t kLineHistoryWait = kApWaitHistoryDatabase;
inline constexpr uint32_t kLineDriveWait = 0x2D005A;
inline constexpr uint32_t kLineFormat = 0x2D0006;         // MUM-6
inline constexpr uint32_t kLineClean = 0x2D0009;          // MUM-9
inline constexpr uint32_t kLineLabel = 0x2D000D;          // MUM-13
inline constexpr uint32_t kLineCloseVolume = 0x2D000E;    // MUM-14
inline constexpr uint32_t kDisplayStopped = 0x4B0013;     // SPUI-19

// Buffer pool of the worker.
inline constexpr uint32_t kWorkerPoolMinimum = 3;
inline constexpr uint32_t kWorkerPoolWanted = 8;
inline constexpr uint32_t kWorkerPoolReserve = 1048576;

// Sleep between two reservations of a busy drive.
inline constexpr uint32_t kBusyDriveRetryMs = 1000;

// The abort test polls the channel at least this often (milliseconds), and
// at the latest at this many tests since it last did (a small file passes
// some twenty tests, so the time decides while data sets move quickly).
inline constexpr uint64_t kAbortPollMs = 2;
inline constexpr uint32_t kAbortPollTests = 1024;

// The application object's three operations, in slot order.
struct WorkerAppOperations {
  Status (*initialise)(WorkerApp* app);
  Status (*second)(WorkerApp* app);
  void (*close)(WorkerApp* app);
};

struct WorkerApp {
  AppContext context;
  const WorkerAppOperations* operations;
  OperationId* operation_id;  // owned; cleared when the text does not parse
  TransportManager* channel;  // owned: the channel to the job controller
  uint32_t aborted;           // a StopWorkerMessage came during a request
  uint32_t channel_trace;     // the fifth argument asked for the channel's trace
  uint8_t* request;           // owned: kVolumeWorkSize bytes
  VolumeWork work;            // the request's fields, every text bounded
  MdSession* md_session;      // owned
  BufferPool* pool;           // owned
  WorkerDisplay* display;     // owned
  MdVolume* volume;           // the current volume, or null
  char result_text[8];        // extension of the left-over Backup List Database
  uint32_t new_medium;        // the request initialised a blank medium
  uint32_t data_sets_missing; // of the request: left out, passed over or changed
  uint32_t catalogue_failures[2];  // of the request: why each catalogue copy is not on the medium
  uint32_t held_by_set;       // of the request: data sets the rotation test skipped
  // Beside the object's own fields:
  MediaDevice* device;                 // the drive the current volume is in
  HistoryDatabaseManager* history;     // the process's (AP_HistoryManager)
  ErrorLog* drive_trace;               // owned: made once per process
  PathName* drive_trace_path;          // owned
  uint32_t trace_console_off;          // kept for tests: AP-41 was reported
  // The abort test looks at the channel only now and then (see
  // APBU_CheckAbort): when it last did, and the tests since.
  uint64_t abort_polled_ms;
  uint32_t abort_unpolled;
  // The current request's wait for its history database, which another
  // process holds.
  HistoryWait history_wait;
};

// The process's application object, while one exists.
WorkerApp* APBU_CurrentApp();

void APBU_ConstructApp(WorkerApp* app, int argc, char** argv);
Status APBU_InitApp(WorkerApp* app);
void APBU_CloseApp(WorkerApp* app);
// Exit handler (argument: the application).
void APBU_CleanupApp(void* app);
// With the optional fifth argument: the channel's transport trace goes into
// a new "TMP%5.5d" file of the installation directory. Only notes the wish:
// the trace starts once the databases are open (APBU_InitApp), before the
// channel is first used, so that the status saying so has its text.
void APBU_StartChannelTrace(WorkerApp* app, int argc);

Status APBU_RunRequestLoop(WorkerApp* app);
Status APBU_RunRequest(WorkerApp* app);
void APBU_ReportRequestStart(WorkerApp* app);
Status APBU_SendReply(WorkerApp* app, Status chain);
uint32_t APBU_ChooseResultCode(WorkerApp* app, Status* chain);

struct OperationObject;
// Opens the volume's File History Database through the manager and hands it
// to the operation; APBU-55 appended to a failure. While another process
// holds a file of the set so that it cannot be opened, the request waits
// (ended by the abort test).
Status APBU_OpenHistoryDatabase(WorkerApp* app, OperationObject* operation,
                                FileHistoryDatabase** db);

Status APBU_CheckStop(WorkerApp* app);
// The abort callback handed to every long-running step (context: the app).
Status APBU_CheckAbort(void* app);

// The four texts of the request's closing status: the operation's name, the
// volume text, and (for operations with a medium) the medium's name and the
// device name.
struct RequestTexts {
  char operation[64];
  char volume[kNetLocationSize];
  char medium[kMediaNameSize];
  char device[kWorkDeviceNameSize + 1];
};
void APBU_RequestTexts(const WorkerApp* app, RequestTexts* texts);
// Operation codes that work without a medium.
bool APBU_WorksWithoutMedium(uint16_t operation);

}  // namespace orv
