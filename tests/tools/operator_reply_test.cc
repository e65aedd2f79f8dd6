// orvqueue's replies to a job's questions once nobody is left to answer
// (its input at its end): a question takes its default, and one without a
// default asks for the job's abort instead of holding the job for ever.
#include <gtest/gtest.h>

#include "tools/queue/monitor_view.h"

namespace orv::tools {
namespace {

struct Case {
  const char* what;
  PendingQuestion question;
  OperatorReply::Kind kind;
  uint16_t value;
};

TEST(OperatorReplyAtEndOfInput, TheDefaultAnswerElseTheAbort) {
  const Case cases[] = {
      {"a question with an answer set", {0x2D0053, false, {3, 5, 1}, 3}, OperatorReply::kAnswer, 3},
      {"an answer set whose default is 0", {0x2D0051, false, {17, 0}, 0}, OperatorReply::kAnswer, 0},
      {"a question without answers", {0x2D0002, false, {}, std::nullopt}, OperatorReply::kAbort, 0},
      {"a media prompt", {0x2D0001, true, {0, 1, 2}, std::nullopt}, OperatorReply::kAbort, 0},
      {"a media prompt that offers no medium", {0x2D0001, true, {}, std::nullopt},
       OperatorReply::kAbort, 0},
  };
  for (const Case& c : cases) {
    const OperatorReply reply = ReplyAtEndOfInput(c.question);
    EXPECT_EQ(reply.kind, c.kind) << c.what;
    if (c.kind == OperatorReply::kAnswer) {
      EXPECT_EQ(reply.value, c.value) << c.what;
    }
  }
}

}  // namespace
}  // namespace orv::tools
