// The application context's monitor server and job log.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/date_time.h"
#include "foundation/exit_handlers.h"
#include "foundation/message_text.h"
#include "foundation/status_routing.h"
#include "foundation/trace_file.h"
#include "platform/clock.h"
#include "platform/env_var.h"
#include "runtime/error_log.h"
#include "runtime/path.h"
#include "service/app_context.h"
#include "service/channel_messages.h"
#include "service/job_status_display.h"
#include "service/monitor_server.h"
#include "service/transport_manager.h"

namespace orv {
namespace {

// Room for a crowd of monitors connecting at once: the server takes them
// all in on its next pass and closes those past its limit.
constexpr int kMonitorBacklog = 256;
constexpr uint16_t kTextResourceType = 1;

// A time-out setting in milliseconds; false when unset or not a number.
bool MillisecondsSetting(const char* name, uint32_t* value) {
  // Unset and empty text are refused before strtoul sees them.
  std::optional<std::string> text = platform::GetEnvironment(name);
  if (!text || text->empty()) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text->c_str(), &end, 10);
  // `end` must have reached the terminator, so "250ms" is refused, as is "0". A refused text
  // leaves *value untouched and the caller's time-out as it is.
  if (*end != 0 || parsed == 0 || parsed > 0xFFFFFFFFul) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// The display's job_log hook passes a line but no context, so the context is looked up here;
// without one the line is dropped.
void WriteJobLogLine(const char* line) {
  if (AppContext* context = AP_Current()) AP_WriteJobLog(context, line);
}

Status SendMonitorAddress(TransportManager* listener, TransportManager* parent,
                          const OperationId* id) {
  MonitorAddressMessage message;
  MSG_Init(&message, kMsgMonitorAddress, id);
  const std::vector<uint8_t> list = NETIPC_AddressListBinary(listener);
  // Whole entries only, as many as the field holds.
  const size_t kept = std::min<size_t>(list.size(), kMonitorAddressListSize / kAddressListEntry *
                                                        kAddressListEntry);
  // With a 100-byte field and 16-byte entries, for example, 100 / 16 * 16 = 96 bytes would be the
  // ceiling. A shorter list goes out at its own length.
  std::memcpy(message.list, list.data(), kept);
  MSG_PutU16(message.list_length, static_cast<uint16_t>(kept));
  return NETIPC_Send(parent, &message, sizeof(message), 1);
}

}  // namespace

// A listen or send failure is returned, while a server that fails to start is only reported
// through the context's reporter. Success therefore does not prove that monitor_server is set.
Status AP_StartMonitorServer(AppContext* context, TransportManager* parent,
                             const OperationId* id) {
  // Registered before the listener exists, so that an early return below still leaves the listener
  // to be deleted by AP_StopMonitorServer.
  EXIT_RegisterHandler(AP_StopMonitorServer, context);
  uint32_t milliseconds = 0;
  if (MillisecondsSetting(kApFrameTimeoutSetting, &milliseconds)) {
    NETIPC_SetFrameTimeout(milliseconds);
  }
  if (MillisecondsSetting(kApSendTimeoutSetting, &milliseconds)) MON_SetSendTimeout(milliseconds);

  context->monitor_listener = NETIPC_New();
  if (Status status = NETIPC_ListenAll(context->monitor_listener, kMonitorBacklog)) return status;
  // The listener is already open when its address goes out, so a monitor that connects before the
  // server runs waits in the listen backlog.
  if (parent != nullptr) {
    if (Status status = SendMonitorAddress(context->monitor_listener, parent, id)) return status;
  }

  const uint32_t start_time = static_cast<uint32_t>(context->start_time->time);
  JobMonitorServer* server = MON_NewServer(context->monitor_listener, parent);
  server->start_time = start_time;
  if (Status status = MON_StartServer(server)) {
    MON_DeleteServer(server);
    (void)EH_ReportStatus(context->reporter, std::move(status));
    return nullptr;
  }
  // Stored only after a successful start: the failure path above deletes the server itself, and
  // AP_StopMonitorServer must not find that pointer.
  context->monitor_server = server;
  MON_InstallReporterHooks(context->reporter);
  if (JobStatusDisplay* display = SPUI_Current()) {
    display->start_time = start_time;
    display->job_log = WriteJobLogLine;
    display->stop_signal = context->stop_signal;
  }
  return nullptr;
}

// Copes with a start that got only part of the way, as server and listener are tested separately.
// Both pointers are nulled, so a repeated call does nothing. The server goes first because it was
// built on the listener.
void AP_StopMonitorServer(void* argument) {
  auto* context = static_cast<AppContext*>(argument);
  if (context->monitor_server != nullptr) {
    MON_DeleteServer(context->monitor_server);
    context->monitor_server = nullptr;
    if (context->reporter != nullptr) {
      // A report made after this point must not call hooks that worked for the deleted server.
      context->reporter->show_prompt_hook = nullptr;
      context->reporter->poll_answer_hook = nullptr;
      context->reporter->end_prompt_hook = nullptr;
    }
  }
  if (context->monitor_listener != nullptr) {
    NETIPC_Delete(context->monitor_listener);
    context->monitor_listener = nullptr;
  }
}

void AP_OpenJobLog(AppContext* context) {
  if (context->job_log != nullptr) return;
  context->job_log_flag = 1;
  PathName* path = PATH_Clone(context->reporter->directory);
  if (PATH_MakeTempFile(path) != 0) {
    PATH_Delete(path);
    context->job_log_flag = 0;
    return;
  }
  context->job_log = EH_OpenLogObject(path);
  std::FILE* out = EH_OpenErrorLog(context->job_log);
  // The log object stays in place when the file cannot be opened here: the heading is lost, but
  // AP_WriteJobLog tries the file again for each line.
  if (out == nullptr) return;
  std::string line = AP_ApplicationName(context->program_path);
  line += " - ";
  if (std::optional<std::string> title = RSC_Text(kTextResourceType, kApJobLogTitleText)) {
    line += *title;
  }
  line += " * ";
  DateTime now;
  PTM_InitDateTime(&now);
  PTM_SetDateTime(&now, static_cast<int32_t>(platform::CurrentClock().NowSeconds()));
  char date[16];
  line += PTM_FormatDateTime(&now, date, sizeof(date), "%m/%d/%y");
  PTM_DestroyDateTime(&now);
  std::fprintf(out, "%s\n", line.c_str());
  EH_CloseErrorLog(context->job_log);
}

void AP_WriteJobLog(AppContext* context, const char* text) {
  if (context->job_log_flag != 1 || context->job_log == nullptr) return;
  // The file is opened and closed around each line, so it is not held open between lines. A line
  // reads like "14:05:09 -- text".
  std::FILE* out = EH_OpenErrorLog(context->job_log);
  if (out == nullptr) return;
  DateTime now;
  PTM_InitDateTime(&now);
  PTM_SetDateTime(&now, static_cast<int32_t>(platform::CurrentClock().NowSeconds()));
  char stamp[16];
  std::fprintf(out, "%s -- %s\n", PTM_FormatDateTime(&now, stamp, sizeof(stamp), "%H:%M:%S"),
               text);
  PTM_DestroyDateTime(&now);
  EH_CloseErrorLog(context->job_log);
}

void AP_CloseJobLog(AppContext* context) {
  if (context->job_log == nullptr) return;
  // The closing report names the log file, so it is made while job_log and its path still exist.
  // Resetting the pointer afterwards lets AP_OpenJobLog start a new log.
  Status closing = STATUS_New(kApJobLogClosed, nullptr, "");
  STATUS_AttachFile(closing.get(), context->job_log->path);
  (void)EH_ReportStatus(context->reporter, std::move(closing));
  EH_CloseLogObject(context->job_log);
  context->job_log = nullptr;
  context->job_log_flag = 0;
}

}  // namespace orv
