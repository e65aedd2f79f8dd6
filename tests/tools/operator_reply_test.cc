// orvqueue's replies to a job's questions once nobody is left to answer
// (its input at its end): a question takes its default, and one without a
// default asks for the job's abort instead of holding the job for ever.
// Also what its screen shows of the file and directory a job reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/channel_messages.h"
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

// The current file and directory a job reports, as the screen shows them:
// each on a line of its own, except a directory emptied (the display
// clearing it when its status changes), which is no line at all.
TEST(MonitorViewPaths, AnEmptiedDirectoryIsNoLine) {
  struct PathCase {
    const char* what;
    uint32_t type;
    const char* text;
    std::string shown;
  };
  const PathCase cases[] = {
      {"a directory", kMsgCurrentDirectory, "DATA:docs", "[directory] DATA:docs\n"},
      {"a file", kMsgCurrentFile, "note.txt", "[file] note.txt\n"},
      {"a directory emptied", kMsgCurrentDirectory, "", ""},
  };
  for (const PathCase& c : cases) {
    PathMessage message;
    const uint16_t length = MSG_BuildPathMessage(&message, c.type, c.text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&message);
    const std::vector<uint8_t> record(bytes, bytes + length);
    QueueTerminal terminal;
    MonitorView view(&terminal);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(view.Show(record).has_value()) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << c.what;
  }
}

// What the screen shows of a worker's records (orvqueue watches the job's
// workers too): its status lines, each on a line of its own even when it
// carries the worker's result line ("Done\n"), and none of its files or
// directories.
TEST(MonitorViewWorkers, AWorkerShowsItsStatusLinesAlone) {
  JobStatusRecord status;
  MSG_Init(&status, kMsgJobStatusRecord, nullptr);
  MSG_PutText(status.media_name, "LIB:A:1");
  MSG_PutText(status.free_text, "Done\n");
  MSG_PutText(status.object_text, "DATA:");
  PathMessage file;
  const uint16_t file_length = MSG_BuildPathMessage(&file, kMsgCurrentFile, "note.txt");
  auto bytes = [](const void* record, size_t length) {
    const auto* at = static_cast<const uint8_t*>(record);
    return std::vector<uint8_t>(at, at + length);
  };
  struct WorkerCase {
    const char* what;
    std::vector<uint8_t> record;
    MonitorView::Kind kind;
    std::string shown;
  };
  const WorkerCase cases[] = {
      {"a worker's status", bytes(&status, sizeof status), MonitorView::kWorker,
       "[status] LIB:A:1  Done  DATA:\n"},
      {"a worker's file", bytes(&file, file_length), MonitorView::kWorker, ""},
      {"the job's status", bytes(&status, sizeof status), MonitorView::kJob,
       "[status] LIB:A:1  Done  DATA:\n"},
  };
  for (const WorkerCase& c : cases) {
    QueueTerminal terminal;
    MonitorView view(&terminal, c.kind);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(view.Show(c.record).has_value()) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << c.what;
  }
}

}  // namespace
}  // namespace orv::tools
