// The program channel and the family's messaging library: messages and
// their payload copies, the wire layout, and mailboxes across real
// processes (registration, code 1 to the running copy, payloads, a killed
// owner taken over, a free number).
#include "guilib/program_channel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/win_app.h"
#include "platform/gui/wnd.h"
#include "platform/msgbox/orvmsg.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// A main window that reads each announced message.
class Receiver : public gui::CWnd {
 public:
  CProgramChannel* channel = nullptr;
  std::vector<CChannelMessage> got;
  gui::LRESULT OnNotify(gui::WPARAM key, gui::LPARAM) {
    CChannelMessage m;
    if (channel->Receive(key, &m) == 0) got.push_back(m);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Receiver, gui::CWnd)
ON_MESSAGE(WM_CHANNEL_NOTIFY, OnNotify)
END_MESSAGE_MAP()

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    MSG_SetNotifier(&gui::PostFromAnyThread);
  }
  void TearDown() override {
    MSG_AtExit();
  }

  // Waits (a minute at most) until `done` holds, dispatching the UI thread's
  // events.
  template <typename F>
  bool PumpUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      usleep(2000);
    }
    return done();
  }

  test::ScopedMessageDir dir_;
};

TEST(ChannelMessageTest, PayloadCopies) {
  CChannelMessage empty;
  EXPECT_EQ(empty.GetLength(), 0);
  EXPECT_EQ(empty.GetPayload(), nullptr);
  CChannelMessage coded(7);
  EXPECT_EQ(coded.GetCode(), 7);
  EXPECT_EQ(coded.GetSender(), 0);

  CChannelMessage a(3);
  a.SetHeader(1, 2, 3);
  ASSERT_EQ(a.SetPayload(4, "wxyz"), 0);
  CChannelMessage b(a);
  ASSERT_NE(b.GetPayload(), a.GetPayload());  // a copy of its own
  EXPECT_EQ(std::memcmp(b.GetPayload(), "wxyz", 4), 0);
  EXPECT_EQ(b.GetSender(), 1);
  EXPECT_EQ(b.GetReceiver(), 2);

  CChannelMessage c;
  c = a;
  const CChannelMessage& self = c;
  c = self;  // assignment to itself changes nothing
  EXPECT_EQ(c.GetLength(), 4);
  EXPECT_EQ(std::memcmp(c.GetPayload(), "wxyz", 4), 0);

  EXPECT_EQ(c.SetPayload(0, "ignored"), 0);
  EXPECT_EQ(c.GetPayload(), nullptr);
  EXPECT_EQ(c.GetLength(), 0);
}

// A raw listener in the place of mailbox 7: the bytes a sender puts on the
// wire, laid out by hand.
TEST_F(ChannelTest, WireLayoutOfOneMessage) {
  std::string path = dir_.File("mailbox7.sock");
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::vector<uint8_t> got;
  std::thread peer([&] {
    int fd = accept(listener, nullptr, nullptr);
    uint8_t buffer[64];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
    uint8_t ok = 0;
    (void)!write(fd, &ok, 1);
    close(fd);
  });
  gui::CWnd wnd;
  ASSERT_TRUE(wnd.Create(nullptr, gui::RECT{0, 0, 10, 10}, "w"));
  CProgramChannel channel(2, wnd.GetSafeHwnd());
  ASSERT_TRUE(channel.IsOpen());
  CChannelMessage message(0x1234);
  ASSERT_EQ(message.SetPayload(3, "abc"), 0);
  EXPECT_EQ(channel.Send(7, message), 0);
  peer.join();
  close(listener);
  const std::vector<uint8_t> expected = {
      0x02, 0x00,        // sender 2
      0x07, 0x00,        // destination 7
      0x34, 0x12,        // code 0x1234
      0x03, 0x00,        // payload length 3
      'a',  'b',  'c'};  // payload
  EXPECT_EQ(got, expected);
}

// A message whose stated length differs from the bytes sent is refused and
// never announced.
TEST_F(ChannelTest, LengthMismatchIsDropped) {
  gui::CWnd wnd;
  ASSERT_TRUE(wnd.Create(nullptr, gui::RECT{0, 0, 10, 10}, "w"));
  CProgramChannel channel(3, wnd.GetSafeHwnd());
  ASSERT_TRUE(channel.IsOpen());
  for (int extra : {-2, +2}) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, dir_.File("mailbox3.sock").c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    uint8_t wire[8 + 8] = {3, 0, 3, 0, 9, 0, 5, 0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(write(fd, wire, size_t(8 + 5 + extra)), 8 + 5 + extra);
    shutdown(fd, SHUT_WR);
    uint8_t answer = 0;
    ASSERT_EQ(read(fd, &answer, 1), 1);
    EXPECT_EQ(answer, 1) << "extra " << extra;
    close(fd);
  }
  uint16_t s, r, c, l;
  EXPECT_EQ(MSG_ReceiveHeader(1, &s, &r, &c, &l), kMsgNoMessage);
}

TEST_F(ChannelTest, ResultsWithoutAPeer) {
  CProgramChannel closed;
  EXPECT_FALSE(closed.IsOpen());
  // Not open: the own mailbox is missing.
  EXPECT_EQ(MSG_Send(4, 5, 1, 0, nullptr), kMsgOwnNotOpen);
  gui::CWnd wnd;
  ASSERT_TRUE(wnd.Create(nullptr, gui::RECT{0, 0, 10, 10}, "w"));
  CProgramChannel channel(4, wnd.GetSafeHwnd());
  ASSERT_TRUE(channel.IsOpen());
  EXPECT_EQ(channel.Send(5, CChannelMessage(1)), kMsgNoMailbox);  // a free number
  EXPECT_EQ(channel.GetLastResult(), kMsgNoMailbox);
  // The number is owned once in a process.
  CProgramChannel again;
  EXPECT_EQ(again.Open(4, wnd.GetSafeHwnd()), kMsgAlreadyOpen);
  EXPECT_FALSE(again.IsOpen());
  CChannelMessage none;
  EXPECT_EQ(channel.Receive(999, &none), kMsgNoMessage);
}

TEST_F(ChannelTest, ArrivalsArePostedAndReadByKey) {
  Receiver receiver;
  ASSERT_TRUE(receiver.Create(nullptr, gui::RECT{0, 0, 10, 10}, "r"));
  CProgramChannel channel(6, receiver.GetSafeHwnd());
  receiver.channel = &channel;
  gui::CWnd other;
  ASSERT_TRUE(other.Create(nullptr, gui::RECT{0, 0, 10, 10}, "o"));
  CProgramChannel sender(5, other.GetSafeHwnd());
  EXPECT_EQ(sender.Send(6, CChannelMessage(1)), kMsgOk);
  CChannelMessage with(2);
  ASSERT_EQ(with.SetPayload(5, "hello"), 0);
  EXPECT_EQ(sender.Send(6, with), kMsgOk);
  ASSERT_TRUE(PumpUntil([&] { return receiver.got.size() == 2; }));
  EXPECT_EQ(receiver.got[0].GetCode(), 1);
  EXPECT_EQ(receiver.got[0].GetSender(), 5);
  EXPECT_EQ(receiver.got[0].GetReceiver(), 6);
  EXPECT_EQ(receiver.got[0].GetPayload(), nullptr);  // no payload, no buffer
  EXPECT_EQ(receiver.got[1].GetLength(), 5);
  EXPECT_EQ(std::memcmp(receiver.got[1].GetPayload(), "hello", 5), 0);
  EXPECT_EQ(channel.GetLastResult(), 0);
}

TEST_F(ChannelTest, CurrentInstallationIsSharedThroughTheDirectory) {
  EXPECT_EQ(MSG_HasCurrentInstallation(), 0);
  EXPECT_EQ(MSG_GetCurrentInstallation(), 0u);
  EXPECT_EQ(MSG_SetCurrentInstallation(42), kMsgOk);
  EXPECT_EQ(MSG_HasCurrentInstallation(), 1);
  EXPECT_EQ(MSG_GetCurrentInstallation(), 42u);
  std::ifstream file(dir_.File("current"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "42\n");
  EXPECT_EQ(MSG_SetCurrentInstallation(0xFFFFFFFFu), kMsgOk);
  EXPECT_EQ(MSG_GetCurrentInstallation(), 0xFFFFFFFFu);
  // 0 is no installation: the family has none afterwards.
  EXPECT_EQ(MSG_SetCurrentInstallation(0), kMsgOk);
  EXPECT_EQ(MSG_HasCurrentInstallation(), 0);
  EXPECT_EQ(MSG_GetCurrentInstallation(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("current")));
  EXPECT_EQ(MSG_SetCurrentInstallation(0), kMsgOk);  // already none
}

// The file is written by any program of the family: only one decimal
// number of 32 bits (and a line end) names an installation.
TEST_F(ChannelTest, CurrentInstallationFileIsCheckedBeforeUse) {
  struct Case {
    const char* text;
    uint32_t number;  // 0: no current installation
  } cases[] = {
      {"7\n", 7},          {"7", 7},      {"4294967295\n", 0xFFFFFFFFu},  // the largest number
      {"4294967296\n", 0},                                                // one more
      {"04294967295", 0},                                                 // eleven digits
      {"0\n", 0},          {"", 0},       {"\n", 0},
      {"-1\n", 0},         {"12x\n", 0},  {" 12\n", 0},
      {"12\n\n", 0},       {"1\n2\n", 0}, {"0000000000000007\n", 0},  // longer than any number
  };
  for (const Case& c : cases) {
    std::ofstream(dir_.File("current"), std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(MSG_GetCurrentInstallation(), c.number) << c.text;
    EXPECT_EQ(MSG_HasCurrentInstallation(), c.number != 0 ? 1 : 0) << c.text;
  }
}

TEST_F(ChannelTest, RealProcesses) {
  test::ChildOptions options;
  options.pipe_stdout = true;
  test::ChildProcess owner({test::TestProgram("channel_owner_child"), "2"}, options);
  ASSERT_TRUE(owner.started());
  ASSERT_EQ(owner.ReadLine(10000), "open 0");
  EXPECT_TRUE(MSG_IsRegistered(2));
  EXPECT_FALSE(MSG_IsRegistered(6));

  // A second copy of program 2 brings the first to the front with code 1.
  EXPECT_EQ(MSG_Send(2, 2, 1, 0, nullptr), kMsgOk);
  EXPECT_EQ(owner.ReadLine(), "msg 2 1 0  0");
  EXPECT_EQ(owner.ReadLine(), "front 1");

  // Payloads of n bytes, from a program with its own mailbox.
  gui::CWnd wnd;
  ASSERT_TRUE(wnd.Create(nullptr, gui::RECT{0, 0, 10, 10}, "w"));
  CProgramChannel mine(5, wnd.GetSafeHwnd());
  ASSERT_TRUE(mine.IsOpen());
  CChannelMessage message(77);
  ASSERT_EQ(message.SetPayload(3, "\x01\xff\x10"), 0);
  EXPECT_EQ(mine.Send(2, message), kMsgOk);
  EXPECT_EQ(owner.ReadLine(), "msg 5 77 3 01ff10 0");
  std::vector<uint8_t> big(65535, 0xAB);
  EXPECT_EQ(MSG_Send(5, 2, 9, 65535, big.data()), kMsgOk);
  std::string line = owner.ReadLine();
  EXPECT_EQ(line.substr(0, 13), "msg 5 9 65535");
  EXPECT_EQ(line.size(), 14 + 2 * 65535 + 2);

  // A killed owner's number is free again and taken over.
  owner.Kill();
  EXPECT_FALSE(MSG_IsRegistered(2));
  EXPECT_EQ(mine.Send(2, CChannelMessage(1)), kMsgNoMailbox);
  CProgramChannel taken(2, wnd.GetSafeHwnd());
  EXPECT_TRUE(taken.IsOpen());
  EXPECT_TRUE(MSG_IsRegistered(2));
}

}  // namespace
}  // namespace orv
