// The error report dialog's texts (see error_report.h).
#include "guilib/error_report.h"

#include <cstring>

#include "database/messages/resource_record.h"
#include "foundation/error_report.h"
#include "foundation/message_text.h"
#include "foundation/status_codes.h"
#include "foundation/status_routing.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {
namespace {

// One answer record into `record` (kAnswerRecordSize bytes, zero beyond a
// shorter record). False when the record cannot be had.
bool FetchAnswerRecord(uint32_t id, uint8_t* record) {
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(kRscTypeAnswer, id, &data, &length);
  if (status) return false;  // the status is dropped: nothing is reported here
  std::memset(record, 0, kAnswerRecordSize);
  std::memcpy(record, data, length < kAnswerRecordSize ? length : kAnswerRecordSize);
  MEM_Free(data);
  return true;
}

}  // namespace

PromptAnswers ReadPromptAnswers(uint32_t prompt_id) {
  PromptAnswers result;
  uint32_t id = prompt_id;
  for (int k = 0; k < kAnswerButtonCount; ++k) {
    if (id == 0) {
      result.hide_from = k;
      break;
    }
    uint8_t record[kAnswerRecordSize];
    if (!FetchAnswerRecord(id, record)) break;
    std::optional<std::string> text = RSC_Text(kRscTypeText, LoadLe32(record + kAnswerTextIdAt));
    if (!text) {
      result.text_failed = true;
      break;
    }
    // A bounded copy into the answer's buffer: a longer text is cut.
    if (text->size() > kAnswerTextBufferSize - 1) text->resize(kAnswerTextBufferSize - 1);
    result.answers.push_back({std::move(*text), LoadLe16(record + kAnswerCodeAt)});
    id = LoadLe32(record + kAnswerNextAt);
  }
  return result;
}

std::string ErrorReportHeading(StatusObject* status, const std::string& default_heading) {
  EH_LoadDefinitions(status);
  std::optional<std::string> severity = EH_SeverityText(status);
  std::string heading = severity ? *severity + kHeadingSeparator : default_heading;
  char code[kCodeTextSize];
  heading += EH_CodeText(status, code, sizeof(code));
  return heading;
}

std::string ErrorReportPosition(uint16_t position, uint16_t count) {
  return std::to_string(position) + "/" + std::to_string(count);
}

uint16_t StatusChainCount(const StatusObject* chain) {
  uint16_t count = 0;
  for (const StatusObject* s = chain; s != nullptr && count < UINT16_MAX; s = s->next) ++count;
  return count;
}

void EditSetTextCrLf(gui::CEdit* edit, std::optional<std::string> text) {
  std::string converted;
  if (text) {
    size_t feeds = 0;
    for (char c : *text) feeds += c == '\n';
    // Room for the text and one carriage return per line feed.
    converted.reserve(text->size() + feeds);
    for (char c : *text) {
      if (c == '\n') converted += '\r';
      converted += c;
    }
  }
  edit->SetSel(0, -1);
  edit->ReplaceSel(converted.c_str());
  edit->SetSel(0, 0);
  edit->ScrollCaret();
}

}  // namespace orv
