// Transport trace files: the exact lines of every event, date lines, the
// single switch-on per transport, the trace file made at program start.
#include "foundation/trace_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/status_routing.h"
#include "platform/clock.h"
#include "platform/host_path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

struct Reported {
  StatusCode code;
  std::vector<std::string> texts;
};
std::vector<Reported> g_reported;

// Installed as the status router: keeps the code and the 's' arguments in order, drops arguments
// of other letters, and answers the status's own code.
uint32_t Capture(StatusReporter*, StatusObject* chain) {
  Reported r{chain->code, {}};
  for (uint32_t i = 0; i < chain->argument_count; ++i)
    if (chain->arguments[i].letter == 's') r.texts.push_back(chain->arguments[i].text);
  g_reported.push_back(r);
  return chain->code;
}

// Gives two zeroed transports one trace path in a scratch directory, under a fixed clock and UTC,
// so that whole files can be compared with literal text.
class TraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORV_DRIVES");  // C: is / so scratch paths map back
    g_reported.clear();
    before_router_ = EH_SetStatusRouter(&Capture);
    ASSERT_EQ(PATH_Set(file_.get(), platform::FromHostPath(scratch_.File("TRACE")).c_str()), 0);
  }
  // Releases both transports after each test, also where one was never switched on, and puts the
  // former router back.
  void TearDown() override {
    NETIPC_ReleaseTrace(&a_);
    NETIPC_ReleaseTrace(&b_);
    EH_SetStatusRouter(before_router_);
  }

  // Reads the file byte for byte; a file that cannot be opened gives an empty string.
  static std::string Contents(const std::string& host_file) {
    std::ifstream in(host_file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::ScopedTimeZone zone_{"UTC"};
  test::ScratchDir scratch_;
  test::FakeClock clock_{1699300000};  // Monday November 06, 2023 19:46:40 UTC
  // Given the address of clock_, so it is declared after it and goes first when members are
  // destroyed in reverse order.
  test::ScopedClock installed_{&clock_};
  StatusRouter before_router_ = nullptr;
  PathPtr file_{PATH_New(kPathDefaultCapacity)};
  TransportTrace a_{};
  TransportTrace b_{};
};

TEST_F(TraceFileTest, EveryEventLineWithDateLinesPerSecond) {
  TransportTrace* transports[] = {&a_};
  NETIPC_EnableTrace(transports, file_.get(), "jobctl.exe");
  // An address holding a line feed and a '%' is written as hexadecimal only.
  const uint8_t address[] = {0x4B, 0x0A, 0x25, 0x73, 0x00, 0xFF};
  NETIPC_TraceBind(&a_, 7, address);
  NETIPC_TraceConnect(&a_, 8, address);
  NETIPC_TraceAccept(&a_, 7, 9, address);
  // A date line comes only when the second differs from the last one written: bind, connect and
  // accept share 19:46:40, and this step brings the 19:46:41 line.
  clock_.AdvanceSeconds(1);
  NETIPC_TraceSend(&a_, 9, 100, 0);     // all sent
  NETIPC_TraceSend(&a_, 9, 50, 50);     // as many accepted as remain
  // Fewer bytes accepted than remained: 10 < 90 gives the T_SND-TFLOW line, while 100 against 0
  // and 50 against 50 above give plain T_SND lines.
  NETIPC_TraceSend(&a_, 9, 10, 90);     // flow-controlled
  NETIPC_TraceReceive(&a_, 9, 22);
  clock_.AdvanceSeconds(86400 * 3);
  NETIPC_TraceDisconnect(&a_, 9);
  NETIPC_TraceCleanup(&a_, 7);
  NETIPC_TraceWrite(&a_, "free text");
  // A null transport is accepted and writes nothing, so the file ends with the line before.
  NETIPC_TraceWrite(nullptr, "no current transport");

  EXPECT_EQ(Contents(scratch_.File("TRACE")),
            "Monday November 06, 2023 at 19:46:40\n"
            "jobctl.exe\n"
            "T_BIND: FH: 7 NetAddr: 4b0a257300ff\n"
            "T_CONNECT: FH: 8 NetAddr: 4b0a257300ff\n"
            "T_ACCEPT: FH1: 7 FH2: 9 Seq: 0\n"
            " NetAddr: 4b0a257300ff\n"
            "Monday November 06, 2023 at 19:46:41\n"
            "T_SND: FH: 9 Sent: 100\n"
            "T_SND: FH: 9 Sent: 50\n"
            "T_SND-TFLOW: FH: 9 Sent: 90 Accepted: 10\n"
            "T_RCV: FH: 9 Rcvd: 22\n"
            "Thursday November 09, 2023 at 19:46:41\n"
            "T_SNDDIS: FH: 9\n"
            "CLEANUP: FH: 7\n"
            "free text\n");
}

TEST_F(TraceFileTest, DateLineInLocalTimeAndAppendedToExistingText) {
  test::ScopedTimeZone new_york("America/New_York");
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // trace opens it.
  std::ofstream(scratch_.File("TRACE")) << "earlier\n";
  // Daylight time is four hours behind: 23:33:20 becomes 19:33:20 on the same day.
  clock_.SetSeconds(1688600000);  // 23:33:20 UTC, daylight saving in New York
  TransportTrace* transports[] = {&a_};
  NETIPC_EnableTrace(transports, file_.get(), nullptr);  // no name line
  NETIPC_TraceReceive(&a_, 3, 1);
  EXPECT_EQ(Contents(scratch_.File("TRACE")),
            "earlier\n"
            "Wednesday July 05, 2023 at 19:33:20\n"
            "T_RCV: FH: 3 Rcvd: 1\n");
}

TEST_F(TraceFileTest, SwitchedOnOncePerTransport) {
  TransportTrace* transports[] = {&a_, &b_};
  NETIPC_EnableTrace(transports, file_.get(), "orvdm");
  // Both transports are on already, so this call neither reports nor writes, and the name "again"
  // appears nowhere.
  NETIPC_EnableTrace(transports, file_.get(), "again");
  ASSERT_EQ(g_reported.size(), 2u);
  const std::string path_text = platform::FromHostPath(scratch_.File("TRACE"));
  for (const Reported& r : g_reported) {
    EXPECT_EQ(r.code, 0x61001Au);
    EXPECT_EQ(r.texts, (std::vector<std::string>{"orvdm", path_text}));
  }
  EXPECT_EQ(a_.on, 1);
  EXPECT_NE(a_.path, file_.get());  // each transport keeps its own copy
  EXPECT_STREQ(PATH_Text(a_.path), path_text.c_str());
  // Each transport wrote the name once, after a date line of its own: the
  // last date second is kept per transport.
  EXPECT_EQ(Contents(scratch_.File("TRACE")),
            "Monday November 06, 2023 at 19:46:40\norvdm\n"
            "Monday November 06, 2023 at 19:46:40\norvdm\n");
}

TEST_F(TraceFileTest, NothingWrittenWithoutTrace) {
  // a_ is still zeroed; the check is for a missing file, since even an empty one would mean the
  // trace was opened.
  NETIPC_TraceLine(&a_, "x");
  NETIPC_TraceSend(&a_, 1, 2, 3);
  NETIPC_TraceCleanup(&a_, 1);
  EXPECT_FALSE(fs::exists(scratch_.File("TRACE")));
  EXPECT_TRUE(g_reported.empty());
}

// A line that cannot be written is lost; the next one that can be written
// still gets its date line.
TEST_F(TraceFileTest, UnopenableFileLosesTheLine) {
  ASSERT_EQ(PATH_Set(file_.get(), platform::FromHostPath(scratch_.File("sub/TRACE")).c_str()), 0);
  TransportTrace* transports[] = {&a_};
  // The directory sub does not exist, so the name line is lost, yet the transport is switched on
  // and later lines are tried.
  NETIPC_EnableTrace(transports, file_.get(), "jobctl.exe");
  NETIPC_TraceReceive(&a_, 4, 5);
  EXPECT_EQ(a_.on, 1);
  fs::create_directory(scratch_.File("sub"));
  // The clock has not moved since the failed writes, so the date line here shows that a failed
  // write does not count as the last dated second. The name line is not written again.
  NETIPC_TraceReceive(&a_, 4, 6);
  EXPECT_EQ(Contents(scratch_.File("sub/TRACE")),
            "Monday November 06, 2023 at 19:46:40\nT_RCV: FH: 4 Rcvd: 6\n");
}

TEST_F(TraceFileTest, StartMakesATemporaryFileOnlyWhenAsked) {
  PathPtr dir(PATH_New(kPathDefaultCapacity));
  ASSERT_EQ(PATH_Set(dir.get(), platform::FromHostPath(scratch_.path()).c_str()), 0);
  const std::string dir_text = PATH_Text(dir.get());
  TransportTrace* transports[] = {&a_, &b_};

  // With 4 as first argument no file is made and the transport stays off; 5 below is enough to
  // switch both on.
  EXPECT_FALSE(NETIPC_StartTrace(4, dir.get(), transports, "jobctl.exe"));
  EXPECT_TRUE(fs::is_empty(scratch_.path()));
  EXPECT_EQ(a_.on, 0);

  ASSERT_TRUE(NETIPC_StartTrace(5, dir.get(), transports, "jobctl.exe"));
  EXPECT_EQ(std::string(PATH_Text(dir.get())), dir_text);  // the caller's path is untouched
  EXPECT_EQ(a_.on, 1);
  EXPECT_EQ(b_.on, 1);
  EXPECT_STREQ(PATH_LastComponent(a_.path), "TMP00000");
  // One temporary file serves both transports, and each writes its own date and name lines into
  // it.
  EXPECT_EQ(Contents(scratch_.File("TMP00000")),
            "Monday November 06, 2023 at 19:46:40\njobctl.exe\n"
            "Monday November 06, 2023 at 19:46:40\njobctl.exe\n");
}

TEST_F(TraceFileTest, StartWithoutADirectoryRunsUntraced) {
  std::ofstream(scratch_.File("plain")) << "x";
  for (const char* name : {"plain", "missing"}) {
    SCOPED_TRACE(name);
    PathPtr dir(PATH_New(kPathDefaultCapacity));
    ASSERT_EQ(PATH_Set(dir.get(), platform::FromHostPath(scratch_.File(name)).c_str()), 0);
    TransportTrace* transports[] = {&a_};
    // The number is above the 5 that worked before, so the refusal comes from the path.
    EXPECT_FALSE(NETIPC_StartTrace(6, dir.get(), transports, "jobctl.exe"));
    EXPECT_EQ(a_.on, 0);
    EXPECT_TRUE(g_reported.empty());
  }
  // The one entry is plain itself: no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()), 1);
}

TEST(ApplicationNameTest, LastComponentOfTheProgramPath) {
  PathPtr program(PATH_New(kPathDefaultCapacity));
  ASSERT_EQ(PATH_Set(program.get(), "\\ORV\\BIN\\jobctl.exe"), 0);
  EXPECT_STREQ(AP_ApplicationName(program.get()), "jobctl.exe");
}

}  // namespace
}  // namespace orv
