// What orvqueue shows of the records a job sends its monitors: statuses
// with their texts, workers, and operator questions with their answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/status.h"
#include "tools/queue/queue_terminal.h"

namespace orv::tools {

// A question that waits for the operator.
struct PendingQuestion {
  uint32_t prompt_id = 0;
  bool media = false;                     // a medium's number is asked
  std::vector<uint16_t> answers;          // the numbers taken; empty: any
  std::optional<uint16_t> default_answer;  // the answer of an empty line
};

// One answer of a prompt's answer set: its code and its text.
struct PromptAnswer {
  uint16_t code = 0;
  std::string text;
};

// The answer set of a prompt from the message file: the prompt's records
// (type 5) in their order, the first one the default. Empty when the prompt
// has none.
std::vector<PromptAnswer> PromptAnswers(uint32_t prompt);

// The operator's line for a pending question.
struct OperatorReply {
  enum Kind { kAnswer, kAbort, kRefused } kind = kRefused;
  uint16_t value = 0;
};
OperatorReply ReadReply(const PendingQuestion& question, const std::string& line);
// The reply to a pending question once the input has ended and no operator
// is left to answer: its default answer, or the abort when it has none (a
// question left unanswered would hold the job for ever).
OperatorReply ReplyAtEndOfInput(const PendingQuestion& question);
// The numbers a question takes, "4, 10, 3".
std::string AnswerNumbers(const PendingQuestion& question);

class MonitorView {
 public:
  // A worker's view shows its status lines alone: its files, amounts and
  // the rest are the job's own view's business or none.
  enum Kind { kJob, kWorker };
  explicit MonitorView(QueueTerminal* terminal, Kind kind = kJob)
      : terminal_(terminal), kind_(kind) {}
  // Shows one record; returns the question once it is complete.
  std::optional<PendingQuestion> Show(const std::vector<uint8_t>& message);

 private:
  void ShowQuestion();
  void ShowMediaPrompt();

  QueueTerminal* terminal_;
  Kind kind_;
  std::string last_status_;
  // The question being received.
  uint32_t argument_ = 0;
  Status chain_;
  struct Candidate {
    uint32_t index;
    std::string line;
  };
  std::vector<Candidate> candidates_;
  PendingQuestion question_;
};

}  // namespace orv::tools
