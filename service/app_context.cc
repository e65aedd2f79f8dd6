// Building, opening and releasing the application context.
#include "service/app_context.h"

#include <cstring>
#include <string>

#include "database/control/system_control_db.h"
#include "database/core/database.h"
#include "database/core/engine_fatal.h"
#include "database/core/process_control_db.h"
#include "database/messages/message_table.h"
#include "engine/ct_engine.h"
#include "foundation/date_time.h"
#include "foundation/reporter_fatal.h"
#include "foundation/shutdown_signal.h"
#include "foundation/status_routing.h"
#include "foundation/trace_file.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "runtime/dyn_array.h"
#include "runtime/error_log.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "runtime/process_hooks.h"
#include "service/database_waits.h"
#include "service/network_names.h"
#include "service/reporter.h"
#include "service/reporter_store.h"

namespace orv {
namespace {

// Set at the beginning of AP_Startup and cleared as the last step of AP_Shutdown; the context
// itself belongs to the caller.
AppContext* g_context = nullptr;

constexpr const char* kApVersion = "4.0a";
constexpr const char* kErrorLogName = "ORV_LOG";
// The engine's tables: node buffers, file numbers, 512-byte index nodes.
constexpr int16_t kEngineBuffers = 3;
constexpr int16_t kEngineFiles = 132;
constexpr int16_t kEngineSectors = 4;

// The engine's fatal errors end the process through the reporter.
void AP_EngineFatal(int16_t code) {
  // The cast keeps the code's 16 bits without a sign, so -1 is passed on as 65535.
  Status status = STATUS_NewWithFile(DB_EngineStatusCode(static_cast<uint16_t>(code)), nullptr, "");
  // With the file and the operation, so that the log tells what to check
  // or put back.
  STATUS_Chain(&status, DB_EngineStoppedStatus(code));
  (void)EHMGR_Fatal(STATUS_GetReporter(), std::move(status));
}

// The directory the program file lies in (a new path).
PathName* ProgramDirectory(const AppContext* context) {
  // Works on a clone, so program_path keeps the file name; "\app\prog.exe" gives "\app". The
  // caller owns the result.
  PathName* directory = PATH_Clone(context->program_path);
  PATH_PopAndForget(directory);
  return directory;
}

// The directory the error log lies in (a new path).
PathName* LogDirectory(const AppContext* context) {
  // Drops the last component, so it is right only once AP_Startup has appended the log's file name
  // to the path.
  PathName* directory = PATH_Clone(context->error_log->path);
  PATH_PopAndForget(directory);
  return directory;
}

bool SameDirectory(PathName* a, PathName* b) { return PATH_CompareFull(a, b) == 0; }

// Checks the resource file in the installation directory and, failing
// that, in the program's directory.
Status CheckResourceFile(AppContext* context) {
  ResourceFile* file = context->message_table->file;
  // Without a file object there is no directory to name or to switch, so the second attempt is
  // skipped too.
  if (file == nullptr) return STATUS_New(kApResourceFileMissing, nullptr, "%s", "");
  Status status = RSC_CheckTableFile(context->message_table);
  if (status.ok()) return status;
  STATUS_Chain(&status, STATUS_New(kApResourceFileMissing, nullptr, "%s",
                                   PATH_FullText(file->directory)));
  // With no installation directory given or found, AP_Startup has already based the table on the
  // program's directory, so there is no second place to try.
  if (context->installation_directory == nullptr) return status;
  PathPtr program_directory(ProgramDirectory(context));
  if (SameDirectory(program_directory.get(), context->installation_directory)) return status;
  (void)PATH_Copy(program_directory.get(), file->directory);
  // The table's directory was switched just above and stays switched. On success the first failure
  // is dropped; otherwise both failures are returned, each followed by the directory it concerns.
  Status second = RSC_CheckTableFile(context->message_table);
  if (second.ok()) return nullptr;
  STATUS_Chain(&status, std::move(second));
  STATUS_Chain(&status, STATUS_New(kApResourceFileMissing, nullptr, "%s",
                                   PATH_FullText(program_directory.get())));
  return status;
}

// A log directory that does not exist moves the log to the program's
// directory (same file name).
void CheckLogDirectory(AppContext* context) {
  // Without an installation directory the log already lies in the program's directory.
  if (context->installation_directory == nullptr) return;
  PathPtr log_directory(LogDirectory(context));
  platform::FileInfo info;
  if (platform::StatFile(PATH_FullText(log_directory.get()), &info)) return;
  PathPtr program_directory(ProgramDirectory(context));
  // Moving the log would change nothing. Otherwise a log at "\inst\ORV_LOG" with the program in
  // "\app" becomes "\app\ORV_LOG".
  if (SameDirectory(log_directory.get(), program_directory.get())) return;
  (void)PATH_Copy(program_directory.get(), context->error_log->path);
  (void)PATH_Append(context->error_log->path, kErrorLogName);
}

// Moves every directory of the context to the one found.
void UseFoundDirectory(AppContext* context, PathName* found) {
  // The context takes ownership of `found` and AP_Shutdown deletes it. The old pointer is not
  // freed, so this may be called only while installation_directory is null, as AP_OpenDatabases
  // checks. The other holders receive copies of the text or a clone.
  context->installation_directory = found;
  (void)PATH_Copy(found, context->reporter->directory);
  (void)PATH_Copy(found, context->error_log->path);
  (void)PATH_Append(context->error_log->path, kErrorLogName);
  if (context->message_table->file != nullptr) {
    (void)PATH_Copy(found, context->message_table->file->directory);
  }
  if (context->control_database != nullptr) {
    (void)PATH_Copy(found, context->control_database->directory);
  }
  RTL_SetInstallationDirectory(PATH_Clone(found));
}

void FreeLogin(LoginEntry* entry) {
  if (entry == nullptr) return;
  if (entry->password != nullptr) {
    // The wipe has to come before the free, and its length comes from strlen, so the password must
    // be NUL-terminated.
    std::memset(entry->password, 0, std::strlen(entry->password));
    MEM_Free(entry->password);
  }
  MEM_Free(entry->user);
  MEM_Free(entry);
}

}  // namespace

AppContext* AP_Current() { return g_context; }

NameSpaceTable* AP_NameTable() { return g_context != nullptr ? g_context->name_table : nullptr; }

void AP_Startup(AppContext* context, ReporterDisplayCallback display_callback,
                const char* program_path, const char* directory) {
  // Earlier contents are overwritten, not released, so a context in use must go through
  // AP_Shutdown first.
  std::memset(static_cast<void*>(context), 0, sizeof(*context));
  g_context = context;
  context->stop_signal = SIG_NewShutdownSignal();
  context->start_time = PTM_NewDateTime();
  PTM_SetToNow(context->start_time);

  context->program_path = PATH_New(kPathDefaultCapacity);
  (void)PATH_ParseFullName(context->program_path, program_path);

  // installation_directory stays null when no directory is given; AP_OpenDatabases takes that as
  // the sign to search for one.
  PathName* log_path;
  if (directory != nullptr) {
    context->installation_directory = PATH_New(kPathDefaultCapacity);
    // A host path ("/srv/inst") enters in the system's notation, on the
    // current drive ("\srv\inst").
    const std::string entered =
        directory[0] == '/' ? platform::FromHostPath(directory) : std::string(directory);
    (void)PATH_ParseFullName(context->installation_directory, entered.c_str());
    // A clone, because the context keeps and later deletes its own path.
    log_path = PATH_Clone(context->installation_directory);
  } else {
    log_path = ProgramDirectory(context);
  }
  context->error_log = EH_OpenLogObject(log_path);

  // Until the log's file name is appended at the end of this function, error_log->path is the bare
  // directory. The reporter, the message table, the control database and the run-time library all
  // take their directory from it, so the append must stay last.
  PathName* log_directory = PATH_Clone(context->error_log->path);
  context->reporter = EHMGR_New(log_directory, context->error_log, display_callback);
  // The reporter only borrows the stop signal and the error log; AP_Shutdown detaches both before
  // freeing them.
  context->reporter->stop_signal = context->stop_signal;
  STATUS_SetReporter(context->reporter);
  EHMGR_SetOwnerName(context->reporter, AP_ApplicationName(context->program_path));

  context->message_table = RSC_NewTable(PATH_Clone(context->error_log->path), kApVersion);
  RSC_SetCurrent(context->message_table);

  Status status;
  context->control_database = DB_NewSystemControlDatabase(
      PATH_Clone(context->error_log->path), kScdCurrentVersion, 0, kScdExtension, &status);
  DB_SetProcessControlDatabase(context->control_database);

  RTL_StartupAfterDatabase();
  RTL_SetInstallationDirectory(PATH_Clone(context->error_log->path));

  // The list stores pointers, not entries, so each LoginEntry must be freed separately before the
  // list is destroyed.
  context->server_logins =
      CL_NewOfRecords(kApLoginListCapacity, kApLoginListBlock, sizeof(LoginEntry*));
  (void)PATH_Append(context->error_log->path, kErrorLogName);
}

Status AP_OpenDatabases(AppContext* context) {
  // Installed before CT_Init, so that a fatal error during the engine's start also ends through
  // the reporter.
  CT_SetFatalHook(AP_EngineFatal);
  if (uint16_t error = CT_Init(kEngineBuffers, kEngineFiles, kEngineSectors); error != 0) {
    Status status = STATUS_New(DB_EngineStatusCode(error), nullptr, "");
    // Nothing below can work without the engine, so this path returns before any directory search
    // or file check.
    STATUS_Chain(&status, STATUS_New(kApEngineNotStarted, nullptr, ""));
    return status;
  }

  Status found;
  // The search runs before the resource check, so that the check already looks in the directory
  // found. It is skipped when AP_Startup was given a directory.
  if (context->installation_directory == nullptr && context->operations != nullptr &&
      context->operations->find_installation != nullptr) {
    PathName* directory = nullptr;
    found = context->operations->find_installation(context, &directory);
    // A directory is adopted even when the search also returned a failure; that status is kept and
    // still stops the databases from being opened.
    if (directory != nullptr) UseFoundDirectory(context, directory);
  }

  Status status = CheckResourceFile(context);
  if (status.ok() && found.ok()) {
    SystemControlDatabase* scd = context->control_database;
    AP_SayDatabaseWaits(scd, kApWaitControlDatabase);
    // A control database that could not be made in AP_Startup is null here and is reported as
    // missing.
    Status checked = scd != nullptr ? scd->ops->check(scd)
                                    : STATUS_New(kDbSetMissing, nullptr, "%s%s", kScdDisplayName,
                                                 PATH_FullText(context->reporter->directory));
    if (checked) {
      STATUS_Chain(&checked, STATUS_New(kApControlDbUnusable, nullptr, "%s",
                                        PATH_FullText(context->reporter->directory)));
      status = std::move(checked);
    } else {
      // Reached only with a usable control database. Failures to open or purge the Status Database
      // are reported on the spot and do not change the returned status.
      StatusReporter* reporter = context->reporter;
      (void)EH_ReportStatus(reporter,
                            EHMGR_OpenStatusDatabase(reporter, PATH_FullText(reporter->directory)));
      if (reporter->status_database != nullptr) {
        (void)EH_ReportStatus(reporter, EHMGR_PurgeOld(reporter));
      }
    }
  }
  // Runs even when the checks above failed, so the log has its final place before the caller
  // handles the returned status.
  CheckLogDirectory(context);
  // Adds the search's failure to the result, which may otherwise be ok because the database step
  // was skipped.
  STATUS_Chain(&status, std::move(found));
  return status;
}

void AP_RequestStop(AppContext* context) {
  // The null tests let a stop be requested while the context is partly built or already released.
  if (context->stop_signal != nullptr) context->stop_signal->stop.store(1);
  if (context->reporter != nullptr) context->reporter->display_flag = 0;
}

int AP_Shutdown(AppContext* context) {
  // Comes first because closing the name table reports a status, which needs the reporter and its
  // log still in place.
  AP_CloseNameSpace(context);
  PATH_Delete(context->installation_directory);
  context->installation_directory = nullptr;
  PATH_Delete(context->program_path);
  context->program_path = nullptr;
  PTM_DeleteDateTime(context->start_time);
  context->start_time = nullptr;
  if (context->server_logins != nullptr) {
    LoginEntry* entry = nullptr;
    // Frees the entries while the list can still be read; destroying it first would lose the only
    // pointers to them.
    for (uint32_t i = 0; i < context->server_logins->count; ++i) {
      if (CL_Get(context->server_logins, i, &entry).ok()) FreeLogin(entry);
    }
    CL_Destroy(context->server_logins);
    context->server_logins = nullptr;
  }
  if (context->control_database != nullptr) {
    // The process-wide pointer is withdrawn only if it still names this database, so one set later
    // by other code stays.
    if (DB_GetProcessControlDatabase() == context->control_database) {
      DB_SetProcessControlDatabase(nullptr);
    }
    DB_DeleteDatabase(context->control_database);
    context->control_database = nullptr;
  }
  RSC_DeleteTable(context->message_table);
  context->message_table = nullptr;
  // The reporter outlives the stop signal and the error log, so its pointer to each is cleared
  // before that object goes.
  if (context->reporter != nullptr) context->reporter->stop_signal = nullptr;
  SIG_DeleteShutdownSignal(context->stop_signal);
  context->stop_signal = nullptr;
  if (context->reporter != nullptr) context->reporter->error_log = nullptr;
  EH_CloseLogObject(context->error_log);
  context->error_log = nullptr;
  EH_CloseLogObject(context->media_log);
  context->media_log = nullptr;
  // Withdrawn before the delete, so that STATUS_GetReporter does not return a freed reporter.
  if (STATUS_GetReporter() == context->reporter) STATUS_SetReporter(nullptr);
  EHMGR_Delete(context->reporter);
  context->reporter = nullptr;
  // The engine's tables go only after the control database that was opened through the engine has
  // been deleted.
  CT_ReleaseTables();
  const int result = PROC_Shutdown();
  // Leaves the pointer alone if another context has been started since.
  if (g_context == context) g_context = nullptr;
  return result;
}

}  // namespace orv
