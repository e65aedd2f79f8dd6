// Counts and sizes in the operator tools' lines: exact, grouped by threes,
// the noun that fits the count, and a rounded size beside a large one.
#include <gtest/gtest.h>

#include "tools/common/amounts.h"
#include "tools/queue/job_sessions.h"

namespace orv::tools {
namespace {

TEST(ToolAmountsTest, CountsAndSizesAreExactAndReadable) {
  const struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1,000 bytes"},
      {117097, "117,097 bytes"},
      {1048575, "1,048,575 bytes"},  // below a MiB: no rounded size
      {1048576, "1,048,576 bytes (1.0 MiB)"},
      {11957437, "11,957,437 bytes (11.4 MiB)"},
      {1073741823, "1,073,741,823 bytes (1024.0 MiB)"},
      {1073741824, "1,073,741,824 bytes (1.0 GiB)"},
      {1099511627776ull * 2048, "2,251,799,813,685,248 bytes (2048.0 TiB)"},
  };
  for (const auto& s : sizes) EXPECT_EQ(BytesText(s.bytes), s.text) << s.bytes;
  EXPECT_EQ(Counted(0, "data set", "data sets"), "0 data sets");
  EXPECT_EQ(Counted(1, "data set", "data sets"), "1 data set");
  EXPECT_EQ(Counted(2, "data set", "data sets"), "2 data sets");
  EXPECT_EQ(Counted(1234567, "file", "files"), "1,234,567 files");
}

// orvqueue's closing line of a job says its amounts in the same forms.
TEST(ToolAmountsTest, AJobsClosingLineSaysWhatItWroteExactly) {
  WrittenSessions one;
  one.sessions = 1;
  one.files = 1;
  one.bytes = 11957437;
  EXPECT_EQ(WrittenLine("C:\\big.cmd", one),
            "Job C:\\big.cmd wrote 1 file, 11,957,437 bytes (11.4 MiB) in 1 session.");
  WrittenSessions two;
  two.sessions = 2;
  two.files = 20000;
  two.bytes = 117097;
  EXPECT_EQ(WrittenLine("C:\\full.cmd", two),
            "Job C:\\full.cmd wrote 20,000 files, 117,097 bytes in 2 sessions.");
  // A migration's counts follow, also when it removed nothing.
  const WrittenSessions none;
  struct Case {
    MigrationCounts counts;
    const char* line;
  };
  for (const Case& c : {
           Case{{0, 0, 0}, "Job C:\\ma.cmd wrote 0 files, 0 bytes in 0 sessions."},
           Case{{1, 0, 0}, "Job C:\\ma.cmd wrote 0 files, 0 bytes in 0 sessions; its migration "
                           "deleted 0 data sets and replaced 0 with stubs."},
           Case{{1, 1, 0}, "Job C:\\ma.cmd wrote 0 files, 0 bytes in 0 sessions; its migration "
                           "deleted 1 data set and replaced 0 with stubs."},
           Case{{2, 1200, 1300}, "Job C:\\ma.cmd wrote 0 files, 0 bytes in 0 sessions; its migration "
                              "deleted 1,200 data sets and replaced 1,300 with stubs."},
       }) {
    EXPECT_EQ(WrittenLine("C:\\ma.cmd", none, c.counts), c.line);
  }
}

}  // namespace
}  // namespace orv::tools
