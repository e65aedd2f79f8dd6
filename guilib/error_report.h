// What the error report dialog shows, apart from the dialog: the heading of
// a status, the answers of a prompt from the message resources, the length
// of a chain, and the multi-line text setter that turns line feeds into the
// edit control's line ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/edit.h"
#include "runtime/status.h"

namespace orv {

// The message buffers of the dialog: the description, and an answer's text
// (at most 79 characters shown; a longer text is cut).
inline constexpr size_t kDescriptionBufferSize = 2048;
inline constexpr size_t kAnswerTextBufferSize = 80;
// Answer buttons of the dialog.
inline constexpr int kAnswerButtonCount = 4;

// Answer record of a prompt (message resource type 5): the id of the
// answer's text (type 1) at 0, the u16 answer code at 10, the id of the
// prompt's next answer record at 24 (0 ends the list).
inline constexpr uint32_t kAnswerTextIdAt = 0;
inline constexpr uint32_t kAnswerCodeAt = 10;
inline constexpr uint32_t kAnswerNextAt = 24;
inline constexpr uint32_t kAnswerRecordSize = 28;

struct PromptAnswer {
  std::string text;
  uint16_t code = 0;
};

// The answers read for the buttons: `answers[k]` goes to button k + 1;
// buttons from `hide_from` on are hidden (the prompt's list ended); when the
// reading stopped at a failed fetch, the later buttons keep their state.
struct PromptAnswers {
  std::vector<PromptAnswer> answers;
  int hide_from = kAnswerButtonCount;  // kAnswerButtonCount: hide none
  bool text_failed = false;            // an answer's text could not be had
};
PromptAnswers ReadPromptAnswers(uint32_t prompt_id);

// The heading of a status: its severity class's heading text and the
// separator, or `default_heading`, then the status's code text (APBU-71).
// The status's definitions are loaded first.
std::string ErrorReportHeading(StatusObject* status, const std::string& default_heading);
inline constexpr const char* kHeadingSeparator = ": ";

// The position text: the position and the count, in that order.
std::string ErrorReportPosition(uint16_t position, uint16_t count);

// The number of statuses from `chain` to the end of its chain.
uint16_t StatusChainCount(const StatusObject* chain);

// Sets a multi-line edit's text with every line feed turned into a carriage
// return and line feed, selecting the whole content and replacing it, then
// puts the caret at the start and scrolls it into view. A missing text shows
// empty. The text is taken over; however many line feeds it holds, it is
// shown whole.
void EditSetTextCrLf(gui::CEdit* edit, std::optional<std::string> text);

}  // namespace orv
