#include "service/database_waits.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "database/core/database.h"
#include "database/messages/message_table.h"
#include "foundation/shutdown_signal.h"
#include "platform/clock.h"
#include "runtime/path.h"
#include "service/app_codes.h"
#include "service/app_context.h"
#include "service/channel_messages.h"
#include "service/job_status_display.h"

namespace orv {
namespace {

constexpr uint32_t kPollMillis = 50;

struct DatabaseWait {
  Database* db = nullptr;
  uint32_t text_id = 0;
  bool waiting = false;  // within the callback (a report made meanwhile may meet it again)
};

std::map<const Database*, DatabaseWait>& Waits() {
  static auto* waits = new std::map<const Database*, DatabaseWait>();
  return *waits;
}

std::string Text(uint32_t id) {
  char text[256] = {};
  MessageTable* table = RSC_GetCurrent();
  if (table == nullptr || RSC_GetInto(table, text, sizeof text - 1, 1, id)) return "";
  return text;
}

// The program's name, as its lines on the standard output begin: an
// operator tool without an application context is named by its command.
std::string ProgramName() {
  AppContext* context = AP_Current();
  std::string name = context != nullptr && context->program_path != nullptr
                         ? PATH_FullText(context->program_path)
                         : std::string(program_invocation_short_name);
  name.erase(0, name.find_last_of("/\\") + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

Status Cancelled(JobStatusDisplay* display) {
  if (display != nullptr) return SPUI_CheckCancel(display);
  AppContext* context = AP_Current();
  if (context != nullptr && context->stop_signal != nullptr &&
      context->stop_signal->stop.load() != 0) {
    return STATUS_New(kApJobCancelled, nullptr, "");
  }
  return nullptr;
}

// Waits until the lock file is free (then held here, so that the bracket
// goes on at once) or the process is cancelled.
Status WaitForLockFile(Database* db, JobStatusDisplay* display) {
  for (;;) {
    if (Status cancel = Cancelled(display)) return cancel;
    Status tried = DB_OpenLockFile(db);
    // Held now, or a failure that the bracket's next try meets and returns.
    if (!tried || !STATUS_HasCode(tried.get(), kDbLocked)) return nullptr;
    platform::CurrentClock().SleepMillis(kPollMillis);
  }
}

Status SayWait(void* context) {
  DatabaseWait* wait = static_cast<DatabaseWait*>(context);
  Database* db = wait->db;
  // The lock file held here: a file of the set is what another process
  // holds, and the database's own pauses serve; a wait within the wait's
  // own line is not said again.
  if (db->lock_handle != kDbLockHandleNone || wait->waiting) return nullptr;
  wait->waiting = true;
  const std::string where = db->directory != nullptr ? PATH_FullText(db->directory) : "";
  JobStatusDisplay* display = SPUI_Current();
  JobStatusRecord before{};
  if (display != nullptr) {
    before = display->record;
    // An attempt that keeps its steps from the monitors lets this one by:
    // a wait is no passing step.
    if (display->publishing_held != 0) SPUI_ResumePublishing(display, false);
    SPUI_SetStatusText(display, wait->text_id, where.c_str());
  } else {
    std::printf("%s: %s %s\n", ProgramName().c_str(), Text(wait->text_id).c_str(),
                where.c_str());
    std::fflush(stdout);
  }
  Status status = WaitForLockFile(db, display);
  if (display != nullptr) {
    display->record = before;
    SPUI_PublishRecord(display);
  }
  wait->waiting = false;
  return status;
}

}  // namespace

void AP_SayDatabaseWaits(Database* db, uint32_t text_id) {
  if (db == nullptr) return;
  DatabaseWait& wait = Waits()[db];
  wait = DatabaseWait{db, text_id, false};
  db->busy_callback = &SayWait;
  db->busy_context = &wait;
}

}  // namespace orv
