/*
 * Turns the records a job sends its monitors into terminal lines, and gathers the pieces of an
 * operator question until it can be asked. Show takes one message at a time: a header record
 * starts a question afresh, item records add to it, and the end record prints it and returns it.
 * The pieces are kept in members between calls, so messages must be passed in the order they
 * arrived. ReadReply and ReplyAtEndOfInput then judge a typed line, or the end of the input, by
 * the returned question.
 */
#include "tools/queue/monitor_view.h"

#include <cstdlib>
#include <set>

#include "database/status/status_db.h"
#include "foundation/error_report.h"
#include "foundation/message_text.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "service/channel_messages.h"
#include "service/transport_manager.h"
#include "tools/common/tool_messages.h"

namespace orv::tools {
namespace {

constexpr uint16_t kAnswerType = 5;
// The dialog of a question shows at most this many answers.
constexpr size_t kMostAnswers = 8;

// Gives 0 for a message that is too short or fails the version check. The size is tested first so
// that the check has a whole header to read.
uint32_t TypeOf(const std::vector<uint8_t>& m) {
  uint32_t type = 0;
  if (m.size() < kMessageHeaderSize ||
      NETIPC_CheckReplyVersion(m.data(), static_cast<uint16_t>(m.size()), &type)) {
    return 0;
  }
  return type;
}

std::string Field(std::span<const uint8_t> field) { return MSG_GetText(field); }

// A status display text: a text of its own, else the status's message.
std::string DisplayText(uint32_t id) {
  if (std::optional<std::string> text = RSC_Text(1, id)) return *text;
  return CodeLine(id);
}

// The parts of a line, two spaces apart; a part's line end (a worker's
// result line "Done\n") does not break the line.
std::string Joined(const std::vector<std::string>& parts) {
  std::string line;
  for (const std::string& part : parts) {
    const size_t end = part.find_last_not_of("\r\n");
    // An empty part, or one of line ends alone, adds no gap: "Done\n", "" and "A" give "Done  A".
    if (end == std::string::npos) continue;
    if (!line.empty()) line += "  ";
    line.append(part, 0, end + 1);
  }
  return line;
}

}  // namespace

std::string AnswerNumbers(const PendingQuestion& question) {
  std::string list;
  for (uint16_t n : question.answers) list += (list.empty() ? "" : ", ") + std::to_string(n);
  return list;
}

std::vector<PromptAnswer> PromptAnswers(uint32_t prompt) {
  std::vector<PromptAnswer> answers;
  std::set<uint32_t> seen;
  // Follows the records from one to the next by id. The set of ids already visited ends a chain
  // that leads back to itself.
  for (uint32_t id = prompt; id != 0 && answers.size() < kMostAnswers && seen.insert(id).second;) {
    void* data = nullptr;
    uint32_t length = 0;
    // A record that cannot be read ends the walk, and the answers found so far are kept.
    if (RSC_GetData(kAnswerType, id, &data, &length)) break;
    const auto* record = static_cast<const uint8_t*>(data);
    // A record of 12 bytes holds the answer alone; one of 28 its text and
    // the next answer's record too.
    if (length >= 12) {
      PromptAnswer answer;
      answer.code = LoadLe16(record + 10);
      // The chain ends here unless the longer record below names a next one.
      id = 0;
      if (length >= 28) {
        answer.text = RSC_Text(1, LoadLe32(record)).value_or("");
        id = LoadLe32(record + 24);
      }
      answers.push_back(std::move(answer));
    } else {
      id = 0;
    }
    // `record` points into this block, so it is freed after the text and the next id have been
    // taken from it.
    MEM_Free(data);
  }
  return answers;
}

OperatorReply ReadReply(const PendingQuestion& question, const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  const std::string word =
      first == std::string::npos ? "" : line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
  OperatorReply reply;
  if (word == "a" || word == "A") {
    reply.kind = OperatorReply::kAbort;
    return reply;
  }
  if (word.empty()) {
    // Without a default an empty line keeps the initial kind, kRefused, and the operator can type
    // again.
    if (question.default_answer) {
      reply.kind = OperatorReply::kAnswer;
      reply.value = *question.default_answer;
    }
    return reply;
  }
  char* end = nullptr;
  const unsigned long value = std::strtoul(word.c_str(), &end, 10);
  // strtoul stops at the first character that is no digit, so "4x" leaves `end` on the x. It would
  // also take a sign and turn "-1" into a huge value, hence the test of the first character. 65536
  // is refused because an answer has 16 bits.
  if (*end != '\0' || word[0] == '-' || word[0] == '+' || value > 0xFFFF) return reply;
  bool listed = question.answers.empty();
  for (uint16_t answer : question.answers) listed = listed || answer == value;
  if (!listed) return reply;
  reply.kind = OperatorReply::kAnswer;
  reply.value = static_cast<uint16_t>(value);
  return reply;
}

OperatorReply ReplyAtEndOfInput(const PendingQuestion& question) {
  OperatorReply reply;
  // Unlike ReadReply, this never refuses: the abort stands unless a default replaces it.
  reply.kind = OperatorReply::kAbort;
  if (question.default_answer) {
    reply.kind = OperatorReply::kAnswer;
    reply.value = *question.default_answer;
  }
  return reply;
}

void MonitorView::ShowQuestion() {
  PendingQuestion& q = question_;
  // Keeps the prompt id from the end record and drops the answers and default of the question
  // before.
  q = PendingQuestion{q.prompt_id, false, {}, std::nullopt};
  terminal_->Line("[question] The job asks its operator:");
  if (chain_) {
    // The pointer is borrowed: chain_ still owns the statuses, and Show resets it after this
    // method has returned.
    StatusObject* head = chain_.get();
    terminal_->Block([head](std::FILE* out) { EH_PrintStatusChain(head, out, kReportConsole); });
  }
  const std::vector<PromptAnswer> answers = PromptAnswers(argument_);
  // With no answer set, `answers` stays empty, which lets ReadReply take any 16-bit number.
  // Returning here also keeps answers[0] below from being read on an empty list.
  if (answers.empty()) {
    terminal_->Line("Type the number of your answer, or \"a\" to abort the job.");
    return;
  }
  terminal_->Line("Answers:");
  for (size_t i = 0; i < answers.size(); ++i) {
    terminal_->Line("  %5u  %s%s", answers[i].code, answers[i].text.c_str(),
                    i == 0 ? "  (default)" : "");
    q.answers.push_back(answers[i].code);
  }
  // With the codes 4, 10 and 3, an empty line answers 4.
  q.default_answer = answers[0].code;
  terminal_->Line("Type the number of your answer (Enter: %u), or \"a\" to abort the job.",
                  answers[0].code);
}

void MonitorView::ShowMediaPrompt() {
  PendingQuestion& q = question_;
  // A media prompt has no default: an empty line is refused, and the end of the input leads to an
  // abort.
  q = PendingQuestion{q.prompt_id, true, {}, std::nullopt};
  terminal_->Line("[media prompt] The job asks for a medium:");
  for (const Candidate& c : candidates_) {
    terminal_->Line("  %5u  %s", c.index, c.line.c_str());
    q.answers.push_back(static_cast<uint16_t>(c.index));
  }
  if (candidates_.empty()) terminal_->Line("  (no medium is offered)");
  terminal_->Line("Type the number of a medium, or \"a\" to abort the job.");
}

std::optional<PendingQuestion> MonitorView::Show(const std::vector<uint8_t>& m) {
  // A worker's view stops here for other records, so it never returns a question.
  if (kind_ == kWorker && TypeOf(m) != kMsgJobStatusRecord) return std::nullopt;
  switch (TypeOf(m)) {
    case kMsgJobStatusRecord: {
      JobStatusRecord r;
      MSG_Decode(m, &r);
      std::vector<std::string> parts;
      for (uint32_t id : {MSG_GetU32(r.status_id), MSG_GetU32(r.object_status_id)}) {
        if (id != 0) parts.push_back(DisplayText(id));
      }
      for (const std::string& part : {Field(r.media_name), Field(r.drive), Field(r.free_text),
                                      Field(r.object_text)}) {
        parts.push_back(part);
      }
      // The display sends its record on every change; an unchanged line is
      // shown once.
      const std::string line = Joined(parts);
      // The comparison is with the last status line, even if file or worker lines were printed in
      // between.
      if (line != last_status_) terminal_->Line("[status] %s", line.c_str());
      last_status_ = line;
      break;
    }
    case kMsgCurrentFile:
    case kMsgCurrentDirectory: {
      PathMessage p;
      MSG_Decode(m, &p);
      // An empty path is the display clearing its directory: nothing to show.
      if (Field(p.text).empty()) break;
      terminal_->Line("[%s] %s", TypeOf(m) == kMsgCurrentFile ? "file" : "directory",
                      Field(p.text).c_str());
      break;
    }
    case kMsgWorkerStarted: {
      WorkerStartedMessage w;
      MSG_Decode(m, &w);
      const std::string operation = RSC_Text(1, MSG_GetU32(w.display_name_id)).value_or("");
      terminal_->Line("[worker started] %s", Joined({operation, Field(w.location), Field(w.medium),
                                                     Field(w.drive)})
                                                  .c_str());
      break;
    }
    case kMsgWorkerGone:
      terminal_->Line("[worker ended]");
      break;
    case kMsgStatusChainHeader: {
      StatusChainHeader h;
      MSG_Decode(m, &h);
      // Kept until the chain's end, when ShowQuestion looks up the answer set by it.
      argument_ = MSG_GetU32(h.argument);
      question_.prompt_id = MSG_GetU32(h.prompt_id);
      // Drops the statuses of a chain whose end never came, so that they are not shown with this
      // question.
      chain_.reset();
      break;
    }
    case kMsgStatusChainItem: {
      // The serialised status fills the rest of the message. TypeOf gives a type other than 0 only
      // when a whole header is there, so the subtraction does not wrap.
      Status item = DB_ReadSerialisedStatus(
          std::span<const uint8_t>(m.data() + kMessageHeaderSize, m.size() - kMessageHeaderSize));
      if (item) STATUS_Chain(&chain_, std::move(item));
      break;
    }
    case kMsgPromptListHeader: {
      PromptListHeader h;
      MSG_Decode(m, &h);
      question_.prompt_id = MSG_GetU32(h.prompt_id);
      candidates_.clear();
      break;
    }
    case kMsgPromptListItem:
    case kMsgPromptListItemAmount: {
      PromptListItem item;
      MSG_Decode(m, &item);
      const std::string state = RSC_Text(1, MSG_GetU32(item.state_text_id)).value_or("");
      // The index sent with the medium is both the number shown and the answer accepted for it,
      // not its place in the list.
      candidates_.push_back({MSG_GetU32(item.index),
                             Joined({Field(item.description), state, Field(item.slot),
                                     Field(item.location)})});
      break;
    }
    case kMsgStatusChainEnd:
    case kMsgPromptListTrailer: {
      PromptIdMessage end;
      MSG_Decode(m, &end);
      // Must be set before the question is shown, as both methods below carry this id over into
      // the question returned.
      question_.prompt_id = MSG_GetU32(end.prompt_id);
      if (TypeOf(m) == kMsgStatusChainEnd) {
        ShowQuestion();
      } else {
        ShowMediaPrompt();
      }
      chain_.reset();
      return question_;
    }
    case kMsgPromptEnd:
      terminal_->Line("[the question has ended]");
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace orv::tools
