/*
 * Builds and frees the reporting context and takes a status chain from report to answer code. A
 * report is stamped, given its definitions, offered to the store callback and then put to the
 * operator. The answer comes from the poll hook or, when nobody can be asked, from the prompt's
 * answer resource. Hooks, store callback and stop signal are optional fields of the shared
 * reporter, unset in a new one and tested before use.
 */
#include "service/reporter.h"

#include <cstdio>
#include <cstring>

#include "foundation/error_report.h"
#include "foundation/message_text.h"
#include "foundation/operation_id.h"
#include "foundation/shutdown_signal.h"
#include "foundation/status_routing.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/message_records.h"
#include "runtime/path.h"
#include "database/status/status_db.h"

namespace orv {
namespace {

constexpr uint16_t kRscTypeAnswer = 5;
constexpr uint32_t kAnswerCodeAt = 10;

// The old text is freed before the new one is copied, so text must not point into the field's
// current value.
void ReplaceText(char** field, const char* text) {
  MEM_Free(*field);
  *field = text != nullptr ? MEM_StrDup(text) : nullptr;
}

bool StopRequested(const StatusReporter* reporter) {
  return reporter->stop_signal != nullptr && reporter->stop_signal->stop.load() != 0;
}

}  // namespace

StatusReporter* EHMGR_New(PathName* directory, ErrorLog* error_log,
                          ReporterDisplayCallback display_callback) {
  auto* reporter = static_cast<StatusReporter*>(MEM_Alloc(sizeof(StatusReporter)));
  // No constructor runs on this memory: the zero bytes are what switch storing and prompts off and
  // leave the hooks null. A field added to the struct must be valid as zero or be set below.
  std::memset(reporter, 0, sizeof(*reporter));
  reporter->directory = directory;
  reporter->error_log = error_log;
  reporter->text_log_flag = error_log != nullptr ? 1 : 0;
  reporter->display_flag = 1;
  reporter->maximum_statuses = kDefaultMaxStatuses;
  reporter->maximum_age_days = kDefaultMaxAgeDays;
  reporter->display_callback = display_callback;
  return reporter;
}

// The error log is not released here; it stays with whoever passed it to EHMGR_New.
void EHMGR_Destroy(StatusReporter* reporter) {
  if (reporter == nullptr) return;
  PATH_Delete(reporter->directory);
  PATH_Delete(reporter->mail_volume);
  DB_DeleteDatabase(reporter->status_database);
  MEM_Free(reporter->owner_name);
  MEM_Free(reporter->operation_id);
  MEM_Free(reporter->description);
  // Unregisters this reporter before it is cleared, so that STATUS_GetReporter does not keep
  // returning it. Another registered reporter is left in place.
  if (STATUS_GetReporter() == reporter) STATUS_SetReporter(nullptr);
  // With the pointers cleared, a later EHMGR_Delete does not release the same objects twice.
  std::memset(reporter, 0, sizeof(*reporter));
}

void EHMGR_Delete(StatusReporter* reporter) {
  if (reporter == nullptr) return;
  EHMGR_Destroy(reporter);
  MEM_Free(reporter);
}

void EHMGR_SetOwnerName(StatusReporter* reporter, const char* name) {
  ReplaceText(&reporter->owner_name, name);
}

void EHMGR_SetDescription(StatusReporter* reporter, const char* description) {
  ReplaceText(&reporter->description, description);
}

void EHMGR_SetOperationId(StatusReporter* reporter, const OperationId* id) {
  // The old copy goes first, so id must not be the reporter's own operation_id.
  MEM_Free(reporter->operation_id);
  reporter->operation_id = nullptr;
  if (id == nullptr) return;
  auto* copy = static_cast<OperationId*>(MEM_Alloc(sizeof(OperationId)));
  std::memset(copy, 0, sizeof(*copy));
  copy->number = id->number;
  copy->moment = id->moment;
  copy->sequence = id->sequence;
  reporter->operation_id = copy;
}

uint16_t EHMGR_DefaultAnswer(StatusReporter*, uint32_t prompt_id) {
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(kRscTypeAnswer, prompt_id, &data, &length);
  // A failed lookup counts as a prompt without a default answer; the status is dropped.
  if (status) return 0;
  // The code is two bytes at offset 10, so the data needs at least 12 bytes; 11 bytes give 0.
  const uint16_t answer =
      length >= kAnswerCodeAt + 2 ? LoadLe16(static_cast<const uint8_t*>(data) + kAnswerCodeAt) : 0;
  MEM_Free(data);
  return answer;
}

uint16_t EHMGR_WaitForAnswer(StatusReporter* reporter, StatusObject*, uint32_t prompt_id) {
  uint16_t answer = 0;
  if (reporter->poll_answer_hook != nullptr) {
    for (;;) {
      // Reset for each poll, so a hook that leaves them untouched counts as not answered yet.
      uint32_t answered = 0;
      uint32_t extra1 = 0;
      uint32_t extra2 = 0;
      uint16_t given = 0;
      reporter->poll_answer_hook(&answered, &given, &extra1, &extra2);
      // Tested before the stop signal: an answer that arrives in the same poll as a stop still
      // counts.
      if (answered == 1) {
        answer = given;
        break;
      }
      // No question outlives a stop or an abort of the job.
      if (answered == kPollAnswerAborted || StopRequested(reporter)) {
        answer = EHMGR_DefaultAnswer(reporter, prompt_id);
        break;
      }
      THREAD_Sleep(kAnswerPollMillis);
    }
  }
  // Reached from every way out of the wait, and also when there is no poll hook.
  if (reporter->end_prompt_hook != nullptr) reporter->end_prompt_hook();
  return answer;
}

uint16_t EHMGR_AskOperator(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id) {
  if (chain == nullptr) return 0;
  // The last status of the chain alone decides, by its severity class, whether the question
  // reaches the console.
  StatusObject* last = STATUS_Last(chain);
  EH_LoadDefinitions(last);
  const SeverityClass* severity = last->severity_class;
  if (reporter->display_flag == 0 || severity == nullptr || severity->console_flags == 0) {
    return EHMGR_DefaultAnswer(reporter, prompt_id);
  }
  if (reporter->prompt_flag != 0) {
    if (reporter->show_prompt_hook != nullptr) reporter->show_prompt_hook(chain, prompt_id);
    return EHMGR_WaitForAnswer(reporter, chain, prompt_id);
  }
  EH_PrintStatusChain(chain, stdout, kReportConsole);
  // Pushes buffered text out now, so the chain is visible before the caller acts on the default
  // answer.
  std::fflush(stdout);
  return EHMGR_DefaultAnswer(reporter, prompt_id);
}

uint16_t EHMGR_Report(StatusReporter* reporter, StatusObject* chain, uint32_t prompt_id) {
  if (chain == nullptr) return 0;
  EH_StampChain(reporter, chain);
  for (StatusObject* status = chain; status != nullptr; status = status->next) {
    EH_LoadDefinitions(status);
  }
  // Storing comes before the question, since the wait for an operator has no time limit. The
  // callback's result is dropped, so a failed store does not hold back the question.
  if (reporter->store_flag != 0 && reporter->store_callback != nullptr) {
    Status ignored = reporter->store_callback(reporter, chain);
  }
  return EHMGR_AskOperator(reporter, chain, prompt_id);
}

}  // namespace orv
