// The application context of the console programs.
//
// Every console program begins its application object with an AppContext:
// the part that knows where the installation is and owns the process-wide
// services the rest of the program reaches through process-wide pointers:
// the status reporter, the message table over the installation's resource
// file, the System Control Database, the text error log ORV_LOG, the stop
// signal, the network name table and the job monitor server. It also keeps
// the job log and makes the small checks of the start (resource file found,
// write access to the installation directory, service account readable).
//
// Order of use: AP_Startup (opens nothing), then the program's own steps:
// AP_OpenDatabases, AP_StartMonitorServer, AP_OpenNameSpace,
// AP_LoadMailVolume; AP_Shutdown from the application object's clean-up
// exit handler. Everything runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/net_location.h"
#include "runtime/status.h"
#include "runtime/status_reporter.h"
#include "service/app_codes.h"

namespace orv {

struct AppContext;
struct DateTime;
struct DynArray;
struct ErrorLog;
struct JobMonitorServer;
struct MessageTable;
struct NameSpaceEntry;
struct NameSpaceTable;
struct OperationId;
struct PathName;
struct ShutdownSignal;
struct SystemControlDatabase;
struct TransportManager;

// The application object's operations.
struct AppContextOperations {
  void (*unused)(AppContext* context);
  // Finds the installation directory when none was given: sets *directory
  // to a new path (or leaves it null) and returns a status.
  Status (*find_installation)(AppContext* context, PathName** directory);
};

inline constexpr size_t kApServerNameSize = 52;
inline constexpr uint32_t kApLoginListCapacity = 1024;
inline constexpr uint32_t kApLoginListBlock = 15;

// A server's login, kept once per server used.
struct LoginEntry {
  char* user;        // owned, or null
  char* password;    // owned, or null; wiped when freed
  char server[kApServerNameSize];
};

struct AppContext {
  const AppContextOperations* operations;
  DateTime* start_time;                 // owned
  PathName* installation_directory;     // owned, or null
  PathName* program_path;               // owned
  ErrorLog* error_log;                  // owned: ORV_LOG
  ErrorLog* media_log;                  // owned, or null
  ErrorLog* job_log;                    // owned, or null
  StatusReporter* reporter;             // owned
  MessageTable* message_table;          // owned
  SystemControlDatabase* control_database;  // owned
  ShutdownSignal* stop_signal;          // owned
  uint32_t job_log_flag;                // 1 while the job log is in use
  DynArray* server_logins;              // LoginEntry pointers
  TransportManager* monitor_listener;   // owned, or null
  JobMonitorServer* monitor_server;     // owned, or null
  NameSpaceTable* name_table;           // owned, or null
};

// The process's context while one is built, else null.
AppContext* AP_Current();
// The process's network name table, or null.
NameSpaceTable* AP_NameTable();

// Builds the context for the program file `program_path` and the
// installation directory (null: the program's directory serves). Opens
// nothing. The context is cleared first: the application object sets its
// operations afterwards.
void AP_Startup(AppContext* context, ReporterDisplayCallback display_callback,
                const char* program_path, const char* directory);

// The engine, the resource file (installation directory, then the program's
// directory), the System Control Database and the Status Database.
Status AP_OpenDatabases(AppContext* context);

// Logs the network name table on with the service account; on a network
// installation registers its server and probes write access.
Status AP_OpenNameSpace(AppContext* context, uint32_t value1, uint32_t value2);
// Ends the network name table and reports its status.
void AP_CloseNameSpace(AppContext* context);

// The mail volume path and notification.
Status AP_LoadMailVolume(AppContext* context);

// The monitor listener, the parent's MonitorAddressMessage and the monitor
// server with its hooks in the reporter. Registers AP_StopMonitorServer as
// an exit handler in every case.
Status AP_StartMonitorServer(AppContext* context, TransportManager* parent,
                             const OperationId* id);
// Exit handler (argument: the context): deletes the monitor server and its
// listener.
void AP_StopMonitorServer(void* context);

// The job log: a unique "TMP%5.5d" file in the reporter's directory.
void AP_OpenJobLog(AppContext* context);
// One line "%H:%M:%S -- text"; nothing while no job log is open.
void AP_WriteJobLog(AppContext* context, const char* text);
// Reports AP-47 with the job log attached, then drops the log. A second call
// does nothing.
void AP_CloseJobLog(AppContext* context);

// Sets the stop flag and clears the reporter's display flag.
void AP_RequestStop(AppContext* context);

// Completes the location with this computer and, when the installation has
// volumes matching it, replaces it with the first one's full path.
Status AP_ResolveTarget(AppContext* context, NetLocation* location);

// The service account of DBSYSTEM into the buffers (user 257 bytes, password
// 129 bytes); AP-13 without a usable System Control Database.
inline constexpr size_t kApUserBufferSize = 257;
inline constexpr size_t kApPasswordBufferSize = 129;
Status AP_ReadServiceAccount(AppContext* context, char* user, char* password);

// Creates a new uniquely named file in the database directory, exclusively,
// and removes it again; AP-1 when that fails.
Status AP_ProbeWriteAccess(AppContext* context);

// The server's entry in the network name table, with the login of the
// first volume on that server kept in the login list.
Status AP_RegisterServer(AppContext* context, const NetLocation* location,
                         NameSpaceEntry** entry);

// Releases everything in reverse order; the run-time library's final result.
int AP_Shutdown(AppContext* context);

// Settings read by AP_StartMonitorServer (milliseconds; unset keeps the
// defaults): ORV_FRAME_TIMEOUT_MS, ORV_MONITOR_SEND_TIMEOUT_MS.
inline constexpr const char* kApFrameTimeoutSetting = "ORV_FRAME_TIMEOUT_MS";
inline constexpr const char* kApSendTimeoutSetting = "ORV_MONITOR_SEND_TIMEOUT_MS";

}  // namespace orv
