// The job status display against a monitor server and a monitor on loopback.
#include "service/job_status_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/shutdown_signal.h"
#include "platform/clock.h"
#include "runtime/path.h"
#include "service/monitor_server.h"
#include "service/transport_manager.h"
#include "tests/helpers/fast_clock.h"

namespace orv {
namespace {

// Drives a status display whose messages go through a running monitor server to a monitor
// connected over loopback, and checks the bytes that arrive there. What the display reports
// locally, its log lines, labels and states, goes through hooks into these vectors, which setup
// empties for each test. The monitor joins only when a test asks for it, so status set beforehand
// can be told from status sent live. Offsets and lengths in the checks are those of the messages
// as sent.
std::vector<std::string> g_log;
std::vector<std::string> g_labels;
std::vector<StatusCode> g_states;

class JobStatusDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_PROTOCOLS", "TCP/IP", 1);
    g_log.clear();
    g_labels.clear();
    g_states.clear();
    // The listener must be open before the server is built on it, and the server runs before the
    // display is made.
    listener_ = NETIPC_New();
    ASSERT_TRUE(NETIPC_ListenAll(listener_, 1).ok());
    server_ = MON_NewServer(listener_, nullptr);
    ASSERT_TRUE(MON_StartServer(server_).ok());
    display_ = SPUI_NewDisplay();
    ASSERT_EQ(SPUI_Current(), display_);
    display_->job_log = [](const char* line) { g_log.emplace_back(line); };
    display_->hooks.label = [](JobStatusDisplay*, const char* text) { g_labels.emplace_back(text); };
    display_->hooks.state = [](JobStatusDisplay*, StatusCode state) { g_states.push_back(state); };
  }
  void TearDown() override {
    // The reverse of setup: the display goes before the server, and the server before its
    // listener. The monitor is still null in a test that did not connect.
    NETIPC_Delete(monitor_);
    SPUI_DeleteDisplay(display_);
    EXPECT_EQ(SPUI_Current(), nullptr);
    MON_DeleteServer(server_);
    NETIPC_Delete(listener_);
    unsetenv("ORV_PROTOCOLS");
  }

  void ConnectMonitor() {
    monitor_ = NETIPC_New();
    NETIPC_SetPeerAddressList(monitor_, NETIPC_AddressListText(listener_).c_str());
    ASSERT_TRUE(NETIPC_Connect(monitor_, nullptr, nullptr).ok());
    // A finished connect does not mean that the server has taken the monitor in. Waiting for its
    // count keeps a test from sending before there is a receiver.
    for (int i = 0; i < 1000 && MON_MonitorCount(server_) == 0; ++i) {
      platform::SystemClock().SleepMillis(5);
    }
    ASSERT_EQ(MON_MonitorCount(server_), 1u);
  }

  // The next message the monitor receives.
  std::vector<uint8_t> Next() {
    std::vector<uint8_t> buffer(2048);
    uint32_t type = 0;
    uint16_t length = 0;
    int ready = 0;
    // The number of polls is bounded, so a missing message gives an empty vector and a failed
    // check instead of a hang.
    for (int i = 0; i < 1000 && !ready; ++i) {
      if (NETIPC_Poll(monitor_, &ready)) return {};
      if (!ready) platform::SystemClock().SleepMillis(5);
    }
    if (!ready || NETIPC_Receive(monitor_, 2048, buffer.data(), &length)) return {};
    // Cut to the length received, so that callers can check the exact message size.
    buffer.resize(length);
    (void)type;
    return buffer;
  }

  // Skips messages of other types, at most 20 in all. An empty result from Next ends the search at
  // once and is passed on.
  std::vector<uint8_t> NextOfType(uint32_t type) {
    for (int i = 0; i < 20; ++i) {
      std::vector<uint8_t> m = Next();
      if (m.empty() || MSG_Type(m.data()) == type) return m;
    }
    return {};
  }

  test::ScopedFastClock clock_;
  TransportManager* listener_ = nullptr;
  TransportManager* monitor_ = nullptr;
  JobMonitorServer* server_ = nullptr;
  JobStatusDisplay* display_ = nullptr;
};

TEST_F(JobStatusDisplayTest, StatusSetBeforeAnyMonitorReachesTheFirstGreeting) {
  SPUI_SetText(display_, "waiting for media");
  SPUI_SetMediaName(display_, "TAPE 7");
  ConnectMonitor();
  std::vector<uint8_t> uptime = Next();
  // The uptime message leads the greeting and has to be read off before the status record.
  ASSERT_EQ(uptime.size(), 26u);
  std::vector<uint8_t> record = Next();
  ASSERT_EQ(record.size(), 384u);
  EXPECT_EQ(MSG_Type(record.data()), 206u);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 154), "waiting for media");
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 69), "TAPE 7");
  // The start time is the record's last field, four bytes up to its end at 384.
  EXPECT_EQ(LoadLe32(record.data() + 380), display_->start_time);
}

TEST_F(JobStatusDisplayTest, PendingDirectoryComesBeforeTheNextFile) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  ASSERT_EQ(PATH_Set(path, "\\DATA\\SUB"), 0);
  // The last argument is 0 for a directory and 1 for a file.
  SPUI_ShowPath(display_, path, 0);  // no monitor yet: pending
  ConnectMonitor();
  ASSERT_EQ(MSG_Type(Next().data()), 212u);
  ASSERT_EQ(PATH_Set(path, "\\DATA\\SUB\\A.TXT"), 0);
  SPUI_ShowPath(display_, path, 1);
  ASSERT_EQ(PATH_Set(path, "\\DATA\\SUB\\B.TXT"), 0);
  SPUI_ShowPath(display_, path, 1);
  std::vector<uint8_t> directory = Next();
  // 22 bytes before the text, the 9 characters of the path and a terminator make 32.
  ASSERT_EQ(directory.size(), 23u + 9);
  EXPECT_EQ(MSG_Type(directory.data()), 208u);
  EXPECT_STREQ(reinterpret_cast<const char*>(directory.data() + 22), "\\DATA\\SUB");
  std::vector<uint8_t> first = Next();
  // Counted the same way: 22 and 5 and 1. Only the name is sent, as the directory went ahead of
  // it.
  ASSERT_EQ(first.size(), 28u);  // a five-character name
  EXPECT_EQ(MSG_Type(first.data()), 207u);
  EXPECT_STREQ(reinterpret_cast<const char*>(first.data() + 22), "A.TXT");
  std::vector<uint8_t> second = Next();
  ASSERT_EQ(MSG_Type(second.data()), 207u);  // the same directory: no second 208
  EXPECT_STREQ(reinterpret_cast<const char*>(second.data() + 22), "B.TXT");
  PATH_Delete(path);
}

TEST_F(JobStatusDisplayTest, LongLocationIsShortenedForTheHookOnly) {
  NetLocation location{};
  // 8, 12, 6 and 24 characters add up to 50, too long for the label.
  std::string text = "\\\\SERVER" + std::string(12, 'S') + "\\SHARE" + std::string(24, 'x');
  ASSERT_EQ(text.size(), 50u);
  ASSERT_NE(LOC_Parse(&location, text.c_str()), 0u);
  SPUI_SetStatusObject(display_, 0x4B0010, &location);
  // The same status again: the log check below expects the text just once.
  SPUI_SetStatusObject(display_, 0x4B0010, &location);
  ASSERT_GE(g_labels.size(), 1u);
  // 19 characters from each end and three dots make 41. The log and the record keep the full 50.
  EXPECT_EQ(g_labels[0], text.substr(0, 19) + "..." + text.substr(31));
  EXPECT_EQ(g_labels[0].size(), 41u);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), text), 1);
  EXPECT_EQ(MSG_GetText(display_->record.object_text), text);
  EXPECT_EQ(MSG_GetU32(display_->record.object_status_id), 0x4B0010u);
}

TEST_F(JobStatusDisplayTest, CancelByStopSignalOrMonitor) {
  EXPECT_TRUE(SPUI_CheckCancel(display_).ok());
  ConnectMonitor();
  JobMessageHeader abort_request;
  MSG_Init(&abort_request, kMsgAbortRequest, nullptr);
  ASSERT_TRUE(NETIPC_Send(monitor_, &abort_request, sizeof(abort_request), 1).ok());
  Status status;
  // The request travels over a socket, so the check is repeated until it reports the cancellation
  // or the tries run out.
  for (int i = 0; i < 1000 && status.ok(); ++i) {
    status = SPUI_CheckCancel(display_);
    if (status.ok()) platform::SystemClock().SleepMillis(5);
  }
  EXPECT_EQ(status.code(), kApJobCancelled);
  EXPECT_EQ(g_states, std::vector<StatusCode>{kSpuiStopByMonitor});

  ShutdownSignal* signal = SIG_NewShutdownSignal();
  display_->stop_signal = signal;
  // Set directly on the object, so no real signal has to be raised.
  signal->stop.store(1);
  // A second abort request is waiting, but the stop signal comes first.
  ASSERT_TRUE(NETIPC_Send(monitor_, &abort_request, sizeof(abort_request), 1).ok());
  EXPECT_EQ(SPUI_CheckCancel(display_).code(), kApJobCancelled);
  EXPECT_EQ(g_states.back(), kSpuiStopAtConsole);
  // Detached before the signal is deleted, because the display lives on until teardown.
  display_->stop_signal = nullptr;
  SIG_DeleteShutdownSignal(signal);
}

TEST_F(JobStatusDisplayTest, AmountsAndStatusText) {
  ConnectMonitor();
  ASSERT_EQ(MSG_Type(Next().data()), 212u);
  SPUI_ShowAmounts210(display_, 1234.0, 0.0);
  std::vector<uint8_t> amounts = NextOfType(210);
  ASSERT_EQ(amounts.size(), 57u);
  // 14 characters and a terminator fill offsets 22 to 36, which puts the second text at 37.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(amounts.data() + 22)), 14u);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(amounts.data() + 37)), 18u);

  SPUI_SetStatusText(display_, 0x4B0012, "\\\\SRV\\SHARE");
  // Looks for the type instead of taking the next message, since others may come before the
  // record.
  std::vector<uint8_t> record = NextOfType(206);
  ASSERT_EQ(record.size(), 384u);
  EXPECT_EQ(LoadLe32(record.data() + 26), 0x4B0012u);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 199), "\\\\SRV\\SHARE");
}

}  // namespace
}  // namespace orv
