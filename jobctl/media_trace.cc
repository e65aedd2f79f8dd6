/*
 * Trace lines arrive through WriteTraceLine, which looks up the log anew for each line; the
 * callbacks therefore carry no context pointer. A line is dropped when no log can be had.
 */
#include "jobctl/media_trace.h"

#include <cstdio>

#include "changer/ald.h"
#include "jobctl/media_drives.h"
#include "media/scsi_layer.h"
#include "runtime/error_log.h"
#include "runtime/path.h"
#include "runtime/status_reporter.h"
#include "service/app_context.h"

namespace orv {
namespace {

// The context's media log, opened on a new temporary file the first time.
ErrorLog* MediaLog() {
  AppContext* context = AP_Current();
  if (context == nullptr) return nullptr;
  if (context->media_log == nullptr && context->reporter != nullptr &&
      context->reporter->directory != nullptr) {
    // The temporary file's name is made in a clone, leaving the reporter's directory unchanged.
    // After a failure media_log stays null, so the next line tries again.
    PathName* path = PATH_Clone(context->reporter->directory);
    if (PATH_MakeTempFile(path) != 0) {
      PATH_Delete(path);
      return nullptr;
    }
    context->media_log = EH_OpenLogObject(path);
  }
  return context->media_log;
}

void WriteTraceLine(void*, const char* line) {
  ErrorLog* log = MediaLog();
  if (log == nullptr) return;
  // Opened and closed around each line, so the file is not held open between commands.
  std::FILE* out = EH_OpenErrorLog(log);
  if (out == nullptr) return;
  std::fprintf(out, "%s\n", line);
  EH_CloseErrorLog(log);
}

}  // namespace

void MUM_TraceDriveCommands(const DriveEntry& entry, MdSession* session) {
  if (!MUM_DriveUsable(entry)) return;
  MD_SetDeviceTrace(entry.device, WriteTraceLine, nullptr);
  // Without a session or a changer, only the drive is traced.
  Ald* ald = session != nullptr ? MD_AutoloaderOfDevice(session, entry.device) : nullptr;
  if (ald != nullptr && ald->changer != nullptr) {
    SD_SetTrace(ald->changer, 3, 1, WriteTraceLine, nullptr);
  }
}

}  // namespace orv
