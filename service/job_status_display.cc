/*
 * Turns the steps of a running job into what its log and its monitors show. The setters put one
 * field into display->record and end in SPUI_PublishRecord, while paths and amounts travel as
 * messages of their own. What goes to the monitors passes through MON_SendLatest, which copies the
 * bytes under lock B and touches no socket. SPUI_CheckCancel works the other way, turning a stop
 * signal or a monitor's abort into a status that ends the job. SPUI_InitDisplay must run before a
 * display is used, since it fills the hooks that the other functions call without a null test.
 */
#include "service/job_status_display.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/date_time.h"
#include "foundation/message_text.h"
#include "runtime/path.h"
#include "foundation/shutdown_signal.h"
#include "platform/clock.h"
#include "service/job_records.h"
#include "service/monitor_server.h"

namespace orv {
namespace {

std::atomic<JobStatusDisplay*> g_display{nullptr};
// A directory could not be shown because no monitor was connected.
std::atomic<bool> g_directory_pending{false};

constexpr size_t kHookWidth = 42;

void NoClose(JobStatusDisplay*, uint32_t) {}
void NoRefresh(JobStatusDisplay*) {}
void NoText(JobStatusDisplay*, const char*) {}
void NoState(JobStatusDisplay*, StatusCode) {}
// Filled by position, in the order of DisplayHooks: the two NoRefresh entries are refresh and
// update, the NoText pair after them path and data_set.
constexpr DisplayHooks kEmptyHooks = {NoClose, NoRefresh, NoRefresh, NoText,
                                      NoText,  NoState,   NoText};

void JobLogLine(JobStatusDisplay* display, const std::string& line) {
  if (display->job_log != nullptr) display->job_log(line.c_str());
}

// The status text step shared by SPUI_SetStatus and SPUI_SetStatusText.
void StatusWithObject(JobStatusDisplay* display, uint32_t message_id, const char* object) {
  display->hooks.update(display);
  // A null object leaves the previous object text in the record; only the log line goes without
  // one.
  if (object != nullptr) MSG_PutText(display->record.object_text, object);
  if (display->job_log != nullptr) {
    if (auto text = RSC_Text(1, message_id)) {
      JobLogLine(display, *text + " " + (object != nullptr ? object : ""));
    }
  }
  MSG_PutU32(display->record.status_id, message_id);
  SPUI_PublishRecord(display);
  // A new status clears the directory the monitors show.
  PATH_Truncate(display->directory, kPathPrefixArea);
  SPUI_ShowPath(display, display->directory, 0);
  if (display->console != nullptr) display->console->refresh(display->console);
}

// Remembers the path and offers it to the monitors. With a server but no monitor it only sets
// g_directory_pending, and ShowFile sends the directory later.
void ShowDirectory(JobStatusDisplay* display, PathName* path) {
  // Callers pass display->directory itself to send the remembered path again, which needs no copy.
  if (path != display->directory) PATH_Copy(path, display->directory);
  JobMonitorServer* server = MON_Current();
  const std::string text = PATH_Text(display->directory);
  if (server != nullptr) {
    if (MON_MonitorCount(server) > 0) {
      uint16_t length =
          MSG_BuildPathMessage(&display->path_message, kMsgCurrentDirectory, text);
      MON_SendLatest(server, &display->path_message, length);
      g_directory_pending = false;
    } else {
      g_directory_pending = true;
    }
  }
  display->hooks.path(display, text.c_str());
}

// Splits the path into directory and name, and sends the directory only when it differs from the
// remembered one. The second of two files in one directory therefore sends just its name.
void ShowFile(JobStatusDisplay* display, PathName* path) {
  char name[kPathMessageText] = {};
  const char* rest = PATH_Pop(path, name, sizeof(name));
  if (rest != nullptr) {
    if (std::strcmp(rest, PATH_Text(display->directory)) != 0) ShowDirectory(display, path);
    // Puts the name back for the caller. This has to follow ShowDirectory, which copies the path
    // while it is still cut down to the directory.
    PATH_RedoOne(path);
  }
  JobMonitorServer* server = MON_Current();
  if (server != nullptr && MON_MonitorCount(server) > 0) {
    // Goes before the file message is built, because both use path_message and a monitor should
    // get the directory first.
    if (g_directory_pending.load()) ShowDirectory(display, display->directory);
    uint16_t length = MSG_BuildPathMessage(&display->path_message, kMsgCurrentFile, name);
    MON_SendLatest(server, &display->path_message, length);
  }
  display->hooks.data_set(display, name);
}

void ShowAmounts(JobStatusDisplay* display, uint32_t type, double first, double second) {
  JobMonitorServer* server = MON_Current();
  if (server == nullptr || MON_MonitorCount(server) == 0) return;
  AmountsMessage* m = &display->amounts_message;
  MSG_Init(m, type, nullptr);
  char text[sizeof(m->second)] = {};
  PTM_FormatByteCount(&first, text, 15);
  // Stored before the second amount is formatted, as both share the text buffer.
  MSG_PutText(m->first, text);
  PTM_FormatByteCount(&second, text, 19);
  MSG_PutText(m->second, text);
  MON_SendLatest(server, m, sizeof(*m));
}

}  // namespace

JobStatusDisplay* SPUI_NewDisplay() {
  auto* display = new JobStatusDisplay;
  SPUI_InitDisplay(display);
  return display;
}

void SPUI_InitDisplay(JobStatusDisplay* display) {
  // Only for a fresh display: on one in use, the wipe would lose the owned directory and console.
  std::memset(static_cast<void*>(display), 0, sizeof(*display));
  display->no_operator = 1;
  display->directory = PATH_New(kPathDefaultCapacity);
  display->hooks = kEmptyHooks;
  MSG_Init(&display->record, kMsgJobStatusRecord, nullptr);
  display->start_time = static_cast<uint32_t>(platform::CurrentClock().NowSeconds());
  // Comes last, so that SPUI_Current never returns a display that is half set up. A later display
  // takes the place of an earlier one.
  g_display.store(display);
}

void SPUI_DeleteDisplay(JobStatusDisplay* display) {
  if (display == nullptr) return;
  if (display->console != nullptr) display->console->destroy(display->console);
  PATH_Delete(display->directory);
  // Clears the global only if it still points to this display; a newer one stays current.
  JobStatusDisplay* expected = display;
  g_display.compare_exchange_strong(expected, nullptr);
  delete display;
}

JobStatusDisplay* SPUI_Current() { return g_display.load(); }

void SPUI_SetStatus(JobStatusDisplay* display, uint32_t message_id, const NetLocation* location) {
  StatusWithObject(display, message_id, location != nullptr ? location->text : nullptr);
}

void SPUI_SetStatusText(JobStatusDisplay* display, uint32_t message_id, const char* text) {
  StatusWithObject(display, message_id, text);
}

void SPUI_SetStatusObject(JobStatusDisplay* display, uint32_t message_id,
                          const NetLocation* location) {
  if (location != nullptr) {
    if (!LOC_SameLocation(location, &display->location)) {
      display->location = *location;
      // The length is bounded because the text may fill its whole array without a terminator.
      const std::string text(location->text, strnlen(location->text, sizeof(location->text)));
      // A text of 43 characters or more reaches the hook abbreviated to
      // width 42: its first 19 characters, "..." and its last 19.
      char shown[kHookWidth + 1];
      display->hooks.label(display, text.size() > kHookWidth
                                        ? CMD_AbbreviateText(text.c_str(), shown, kHookWidth)
                                        : text.c_str());
      display->hooks.label(display, "\n");
      JobLogLine(display, text);
    }
    // Written even for an unchanged location, since SPUI_SetStatusText may have put another object
    // there in between.
    MSG_PutText(display->record.object_text,
                std::string_view(location->text, strnlen(location->text, sizeof(location->text))));
  }
  SPUI_SetStatusMessage(display, message_id, 1);
}

void SPUI_SetStatusMessage(JobStatusDisplay* display, uint32_t message_id, uint32_t flag) {
  if (display->job_log != nullptr) {
    if (auto text = RSC_Text(1, message_id)) JobLogLine(display, *text);
  }
  // A separate field from status_id, so the general status set by StatusWithObject stays in the
  // record beside this one.
  MSG_PutU32(display->record.object_status_id, message_id);
  SPUI_PublishRecord(display);
}

void SPUI_MediaDriverStatus(JobStatusDisplay* display, uint32_t code) {
  if (display->job_log != nullptr) {
    if (auto text = RSC_Text(kMediaDriverTextType, code)) JobLogLine(display, *text);
  }
  MSG_PutU32(display->record.driver_code, code);
  SPUI_PublishRecord(display);
}

void SPUI_SetMediaName(JobStatusDisplay* display, const char* name) {
  // Null empties the field here, whereas StatusWithObject keeps the old text.
  MSG_PutText(display->record.media_name, name != nullptr ? name : "");
  SPUI_PublishRecord(display);
}

void SPUI_SetDriveField(JobStatusDisplay* display, const char* text) {
  MSG_PutText(display->record.drive, text != nullptr ? text : "");
  SPUI_PublishRecord(display);
}

void SPUI_SetText(JobStatusDisplay* display, const char* text) {
  MSG_PutText(display->record.free_text, text != nullptr ? text : "");
  SPUI_PublishRecord(display);
}

void SPUI_ShowPath(JobStatusDisplay* display, PathName* path, uint32_t kind) {
  // Without a server nothing happens at all: the directory is not remembered and the path and
  // data_set hooks do not run.
  if (MON_Current() == nullptr || path == nullptr) return;
  if (kind == 1) {
    ShowFile(display, path);
  } else {
    ShowDirectory(display, path);
  }
}

// The two amounts calls differ only in message type. The server keeps the latest record per type,
// so neither replaces the other for a monitor that fell behind.
void SPUI_ShowAmounts209(JobStatusDisplay* display, double first, double second) {
  ShowAmounts(display, kMsgAmounts, first, second);
}

void SPUI_ShowAmounts210(JobStatusDisplay* display, double first, double second) {
  ShowAmounts(display, kMsgAmounts2, first, second);
}

Status SPUI_CheckCancel(JobStatusDisplay* display) {
  display->hooks.update(display);
  ShutdownSignal* signal = display->stop_signal;
  if (signal != nullptr) {
    // The query's result is dropped; the stop flag is read again below, so a stop set by then
    // counts in this same call.
    if (!signal->stop.load() && !signal->acknowledged.load()) {
      (void)signal->operations->query_state(signal);
    }
    if (signal->stop.load()) {
      display->hooks.state(display, kSpuiStopAtConsole);
      return STATUS_New(kApJobCancelled, nullptr, "");
    }
  }
  if (JobMonitorServer* server = MON_Current()) {
    uint32_t abort = 0;
    Status status = MON_AbortRequested(server, &abort);
    if (abort || MON_JobAborted(server)) {
      // MON_AbortRequested reports a request once and then clears it, so the hook runs once per
      // request. The next call gets abort 0 but still ends the job through MON_JobAborted.
      if (abort) display->hooks.state(display, kSpuiStopByMonitor);
      return STATUS_New(kApJobCancelled, nullptr, "");
    }
    return status;
  }
  return nullptr;
}

// A flag, not a count: after two holds, one resume ends both. Setters still change the record
// meanwhile, and path and amounts messages are not held back.
void SPUI_HoldPublishing(JobStatusDisplay* display) { display->publishing_held = 1; }

void SPUI_ResumePublishing(JobStatusDisplay* display, bool publish) {
  if (display->publishing_held == 0) return;
  // Cleared first, because SPUI_PublishRecord returns at once while it is set.
  display->publishing_held = 0;
  if (publish) SPUI_PublishRecord(display);
}

void SPUI_PublishRecord(JobStatusDisplay* display) {
  JobMonitorServer* server = MON_Current();
  if (server == nullptr || display->publishing_held != 0) return;
  MSG_PutU32(display->record.start_time, display->start_time);
  // Kept even with no monitor connected, replacing the status kept before.
  MON_KeepStatus(server, &display->record, sizeof(display->record));
  // The display's records are the job's progress: each monitor is handed
  // the newest as it can take it, and the job never waits for one.
  if (MON_MonitorCount(server) > 0) MON_SendLatest(server, &display->record, sizeof(display->record));
}

}  // namespace orv
