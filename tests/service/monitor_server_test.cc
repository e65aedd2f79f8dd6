// The job monitor server with real monitor programs: the greeting's order,
// monitors that stall, die or stop reading, answers, abort requests and
// worker records.
#include "service/monitor_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "service/netipc_codes.h"
#include "service/transport_manager.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/other_user.h"
#include "tests/service/channel_test_support.h"
#include "tests/helpers/fast_clock.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using test::ChildProcess;
using test::PeerArgv;
using test::Hex;
using test::WaitFor;

struct Seen {
  uint32_t type;
  size_t length;
  uint32_t sequence;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> ReadSeen(const std::string& file) {
  std::vector<Seen> seen;
  std::ifstream in(file);
  Seen s{};
  while (in >> s.type >> s.length >> s.sequence) seen.push_back(s);
  return seen;
}

template <class M>
std::vector<uint8_t> FrameOf(const M& message, size_t length = sizeof(M)) {
  std::vector<uint8_t> frame(2 + length);
  StoreLe16(frame.data(), static_cast<uint16_t>(length));
  std::memcpy(frame.data() + 2, &message, length);
  return frame;
}

std::vector<uint8_t> Answer(uint16_t prompt_id, uint16_t value) {
  OperatorAnswerMessage m;
  MSG_Init(&m, kMsgOperatorAnswer, nullptr);
  MSG_PutU16(m.prompt_id, prompt_id);
  m.chosen[0] = 1;
  MSG_PutU16(m.value, value);
  return FrameOf(m);
}

class MonitorServerTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setenv("ORV_PROTOCOLS", GetParam(), 1);
    setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
    setenv("ORV_IPX_DIR", dir_.File("ipx").c_str(), 1);
    NETIPC_SetFrameTimeout(300);
    MON_SetSendTimeout(300);
    listener_ = NETIPC_New();
    ASSERT_TRUE(NETIPC_ListenAll(listener_, 1).ok());
    list_ = NETIPC_AddressListText(listener_);
    // The parent channel: a pair of managers on loopback.
    parent_listener_ = NETIPC_New();
    ASSERT_TRUE(NETIPC_ListenAll(parent_listener_, 1).ok());
    parent_ = NETIPC_New();
    NETIPC_SetPeerAddressList(parent_, NETIPC_AddressListText(parent_listener_).c_str());
    ASSERT_TRUE(NETIPC_Connect(parent_, nullptr, nullptr).ok());
    ASSERT_TRUE(WaitFor([&] { return NETIPC_HasPendingConnection(parent_listener_) == 1; }));
    parent_end_ = NETIPC_New();
    ASSERT_TRUE(NETIPC_Accept(parent_listener_, parent_end_).ok());
    server_ = MON_NewServer(listener_, parent_);
    ASSERT_EQ(MON_Current(), server_);
    ASSERT_TRUE(MON_StartServer(server_).ok());
  }
  void TearDown() override {
    MON_DeleteServer(server_);
    EXPECT_EQ(MON_Current(), nullptr);
    for (TransportManager* m : {listener_, parent_listener_, parent_, parent_end_}) NETIPC_Delete(m);
    NETIPC_SetFrameTimeout(kDefaultFrameTimeoutMs);
    MON_SetSendTimeout(kDefaultMonitorSendTimeoutMs);
    for (const char* name : {"ORV_PROTOCOLS", "ORV_COMPUTERNAME", "ORV_IPX_DIR"}) unsetenv(name);
  }

  // The flag of the next PromptPendingMessage on the parent channel.
  int NextPromptPending() {
    uint8_t buffer[64];
    uint32_t type = 0;
    Status status = NETIPC_WaitForRequest(parent_end_, buffer, sizeof(buffer), &type);
    if (status || type != kMsgPromptPending) return -1;
    return buffer[22];
  }

  void RaiseQuestion() {
    Status chain = STATUS_New(0x5A0006, nullptr, "%s", "mail.txt");
    STATUS_Chain(&chain, STATUS_New(0x610008, nullptr, "%d", 5));
    MON_AskOverChannel(chain.get(), 0xD0001);
    ASSERT_EQ(NextPromptPending(), 1);
  }

  size_t Monitors() { return MON_MonitorCount(server_); }

  test::ScratchDir dir_;
  test::ScopedFastClock clock_;
  TransportManager* listener_ = nullptr;
  TransportManager* parent_listener_ = nullptr;
  TransportManager* parent_ = nullptr;
  TransportManager* parent_end_ = nullptr;
  JobMonitorServer* server_ = nullptr;
  std::string list_;
};

TEST_P(MonitorServerTest, GreetingWhileAPromptIsPending) {
  MonitorAddressMessage address;
  MSG_Init(&address, kMsgMonitorAddress, nullptr);
  MON_KeepAddress(server_, &address, sizeof(address));
  // Workers 3 and then 1: kept apart, replayed by sequence; a later record
  // of worker 1 replaces its first.
  for (uint8_t sequence : {3, 1, 1}) {
    OperationId id{};
    id.number = 42;
    id.sequence = sequence;
    WorkerStartedMessage worker;
    MSG_Init(&worker, kMsgWorkerStarted, &id);
    MON_KeepWorkerRecord(server_, &worker, sizeof(worker));
  }
  EXPECT_EQ(server_->worker_list.size(), 2u);
  JobStatusRecord status;
  MSG_Init(&status, kMsgJobStatusRecord, nullptr);
  MON_KeepStatus(server_, &status, sizeof(status));
  RaiseQuestion();

  std::string file = dir_.File("first");
  ChildProcess monitor(PeerArgv({list_, "record:" + file}));
  ASSERT_TRUE(WaitFor([&] { return ReadSeen(file).size() >= 9; }));
  std::vector<Seen> seen = ReadSeen(file);
  std::vector<uint32_t> types;
  for (const Seen& s : seen) types.push_back(s.type);
  EXPECT_EQ(types, (std::vector<uint32_t>{212, 215, 216, 216, 217, 13, 214, 214, 206}));
  EXPECT_EQ(seen[0].length, 26u);
  EXPECT_EQ(seen[6].sequence, 1u);
  EXPECT_EQ(seen[7].sequence, 3u);

  ASSERT_TRUE(MON_PromptEnd(server_).ok());
  EXPECT_EQ(NextPromptPending(), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadSeen(file).size() >= 10; }));
  EXPECT_EQ(ReadSeen(file)[9], (Seen{201, 26, 0}));
  EXPECT_EQ(server_->prompt_id, 1u);

  // A result published later ends the greeting of the next monitor.
  JobResultMessage result;
  MSG_Init(&result, kMsgJobResult, nullptr);
  MON_Publish(server_, &result, sizeof(result));
  std::string second = dir_.File("second");
  ChildProcess late(PeerArgv({list_, "record:" + second}));
  ASSERT_TRUE(WaitFor([&] { return ReadSeen(second).size() >= 5; }));
  EXPECT_EQ(ReadSeen(second).back(), (Seen{12, 1051, 0}));
}

TEST_P(MonitorServerTest, StalledKilledAndNonReadingMonitorsAreDropped) {
  NETIPC_SetFrameTimeout(1000);
  // One at a time: the listener's backlog is one connection.
  std::string file = dir_.File("healthy");
  ChildProcess healthy(PeerArgv({list_, "record:" + file}));
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 1; }));
  ChildProcess deaf(PeerArgv({list_, "sleep"}));
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 2; }));
  ChildProcess killed(PeerArgv({list_, "sleep"}));
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 3; }));
  // Half a length word, then nothing: dropped when the frame time-out passes.
  ChildProcess stalled(PeerArgv({list_, "raw:10", "sleep"}));
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 4; }));
  killed.Kill();

  std::vector<uint8_t> big(60000, 0x42);
  MSG_WriteHeader(big.data(), kMsgCurrentDirectory, nullptr);
  const int kRecords = 200;
  uint64_t started = platform::SystemClock().MonotonicMillis();
  for (int i = 0; i < kRecords; ++i) (void)MON_SendToAll(server_, big.data(), big.size());
  // Dropping a monitor never waits for it to take what is still unsent.
  EXPECT_LT(platform::SystemClock().MonotonicMillis() - started, 20000u);
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return ReadSeen(file).size() == kRecords + 1u; }));
  for (const Seen& s : ReadSeen(file)) {
    if (s.type != kMsgUptime) {
      EXPECT_EQ(s.length, big.size());
    }
  }
}

// The job publishes its progress far faster than monitors take it, and more
// of it than the sockets of those that stop reading can hold: it neither
// waits for them nor for the one that dies on the way, and those that read,
// even late, see the newest progress and the job's end.
TEST_P(MonitorServerTest, ProgressNeverWaitsForMonitorsThatStopReadingOrDie) {
  MON_SetSendTimeout(0);  // a publisher that waited for a monitor would wait for ever
  const std::string steady = dir_.File("steady"), late = dir_.File("late");
  // One at a time: the listener's backlog is one connection.
  ChildProcess reader(PeerArgv({list_, "record:" + steady}));
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 1; }));
  ChildProcess late_reader(PeerArgv({list_, "pause:3000", "record:" + late}));
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 2; }));
  ChildProcess deaf(PeerArgv({list_, "sleep"}));
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 3; }));
  ChildProcess dying(PeerArgv({list_, "sleep"}));
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 4; }));

  constexpr int kRecords = 10000;  // 40 MB of current directories
  std::vector<uint8_t> directory(4000, 0x42);
  MSG_WriteHeader(directory.data(), kMsgCurrentDirectory, nullptr);
  std::vector<uint8_t> newest(5000, 0x43);
  MSG_WriteHeader(newest.data(), kMsgCurrentDirectory, nullptr);
  std::atomic<int> published{0};
  std::atomic<bool> killed{false}, ended{false};
  std::thread job([&] {
    for (int i = 0; i < kRecords; ++i) {
      MON_SendLatest(server_, directory.data(), static_cast<uint16_t>(directory.size()));
      published = i + 1;
      // Half-way through, the dying monitor is killed before the job goes on.
      while (i + 1 == kRecords / 2 && !killed.load()) std::this_thread::yield();
    }
    MON_SendLatest(server_, newest.data(), static_cast<uint16_t>(newest.size()));
    JobResultMessage result;
    MSG_Init(&result, kMsgJobResult, nullptr);
    MON_Publish(server_, &result, sizeof(result));
    ended = true;
  });
  const bool half_way = WaitFor([&] { return published.load() >= kRecords / 2; });
  dying.Kill();
  killed = true;
  const bool job_ended = half_way && WaitFor([&] { return ended.load(); });
  if (!job_ended) deaf.Kill();  // lets a held job go, so that the failure is told
  job.join();
  ASSERT_TRUE(job_ended) << "the job waited for a monitor that does not read";
  EXPECT_TRUE(deaf.Running());
  // The dead one goes; the one that does not read stays, nobody waits for it.
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 3; }));
  for (const std::string& file : {steady, late}) {
    ASSERT_TRUE(WaitFor([&] {
      const std::vector<Seen> seen = ReadSeen(file);
      return !seen.empty() && seen.back() == Seen{kMsgJobResult, 1051, 0};
    })) << file;
    const std::vector<Seen> seen = ReadSeen(file);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().type, kMsgUptime);
    EXPECT_EQ(seen[seen.size() - 2], (Seen{kMsgCurrentDirectory, newest.size(), 0})) << file;
  }
}

TEST_P(MonitorServerTest, MonitorGoneBeforeItsGreetingDoesNotStopTheServer) {
  {
    ChildProcess gone(PeerArgv({list_}));  // connects and leaves at once
    ASSERT_EQ(gone.Wait(5000), 0);
  }
  std::string file = dir_.File("after");
  ChildProcess monitor(PeerArgv({list_, "record:" + file}));
  ASSERT_TRUE(WaitFor([&] { return !ReadSeen(file).empty(); }));
  EXPECT_EQ(ReadSeen(file)[0].type, kMsgUptime);
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 1; }));
}

// Sleeps of a millisecond: monitors join one a pass.
class InstantClock : public test::FastClock {
 public:
  void SleepMillis(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

TEST_P(MonitorServerTest, TheHundredAndFirstMonitorIsClosedAtOnce) {
  InstantClock instant;
  platform::Clock* before = platform::SetClock(&instant);
  std::vector<TransportManager*> monitors;
  auto connect = [&] {
    TransportManager* m = NETIPC_New();
    NETIPC_SetPeerAddressList(m, list_.c_str());
    EXPECT_TRUE(NETIPC_Connect(m, nullptr, nullptr).ok());
    monitors.push_back(m);
    return m;
  };
  // One at a time: the listener's backlog is one connection.
  for (size_t i = 0; i < kMaxMonitors; ++i) {
    connect();
    ASSERT_TRUE(WaitFor([&] { return Monitors() == i + 1; }));
  }
  TransportManager* extra = connect();
  // The extra monitor's connection ends without a greeting.
  bool closed = false;
  ASSERT_TRUE(WaitFor([&] {
    int ready = 0;
    Status status = NETIPC_Poll(extra, &ready);
    if (status) closed = true;
    return closed || ready != 0;
  }));
  if (!closed) {
    uint8_t buffer[64];
    uint16_t length = 0;
    closed = static_cast<bool>(NETIPC_Receive(extra, sizeof(buffer), buffer, &length));
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(Monitors(), kMaxMonitors);
  // The first hundred are still served.
  uint8_t buffer[64];
  uint16_t length = 0;
  ASSERT_TRUE(NETIPC_Receive(monitors[0], sizeof(buffer), buffer, &length).ok());
  EXPECT_EQ(MSG_Type(buffer), kMsgUptime);
  for (TransportManager* m : monitors) NETIPC_Delete(m);
  platform::SetClock(before);
}

TEST_P(MonitorServerTest, AnswerToAnOlderPromptIsIgnored) {
  ASSERT_TRUE(MON_PromptBegin(server_).ok());
  ASSERT_EQ(NextPromptPending(), 1);
  ASSERT_TRUE(MON_PromptEnd(server_).ok());
  ASSERT_EQ(NextPromptPending(), 0);
  RaiseQuestion();  // prompt id 1

  // A 40-byte message is longer than any monitor message: dropped unread.
  std::vector<uint8_t> oversized = Answer(1, 9);
  oversized.resize(42, 0);
  oversized[0] = 40;
  std::vector<uint8_t> script = Answer(0, 5);
  script.insert(script.end(), oversized.begin(), oversized.end());
  std::vector<uint8_t> current = Answer(1, 7);
  script.insert(script.end(), current.begin(), current.end());
  ChildProcess monitor(PeerArgv({list_, "raw:" + Hex(script), "sleep"}));

  uint8_t chosen = 0, key_given = 0;
  uint16_t value = 0, key_code = 0;
  ASSERT_TRUE(WaitFor([&] {
    (void)MON_ReadAnswer(server_, &chosen, &value, &key_given, &key_code);
    return chosen == 1;
  }));
  EXPECT_EQ(value, 7);
}

TEST_P(MonitorServerTest, AbortDuringAPromptIsKept) {
  RaiseQuestion();
  JobMessageHeader abort_request;
  MSG_Init(&abort_request, kMsgAbortRequest, nullptr);
  ChildProcess monitor(PeerArgv({list_, "raw:" + Hex(FrameOf(abort_request)), "sleep"}));
  ASSERT_TRUE(WaitFor([&] { return Monitors() == 1; }));
  // The answer poll reads the abort request and keeps it.
  for (int i = 0; i < 20; ++i) {
    uint8_t chosen = 0, key_given = 0;
    uint16_t value = 0, key_code = 0;
    (void)MON_ReadAnswer(server_, &chosen, &value, &key_given, &key_code);
    EXPECT_EQ(chosen, 0);
    platform::SystemClock().SleepMillis(10);
  }
  uint32_t flag = 0;
  ASSERT_TRUE(MON_AbortRequested(server_, &flag).ok());
  EXPECT_EQ(flag, 1u);
  ASSERT_TRUE(MON_AbortRequested(server_, &flag).ok());
  EXPECT_EQ(flag, 0u);
}

// Another user on the machine connects to the monitor listener (its port
// is there for all to see) and sends an abort request and an answer to the
// pending question: the listener lets it in not at all, so it is neither
// greeted with the job's state nor heard. The other user is a child that has
// dropped to nobody.
TEST_P(MonitorServerTest, AnotherUsersMonitorIsNeitherGreetedNorHeard) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  if (std::string(GetParam()) != "TCP/IP") GTEST_SKIP() << "the SPX II stand-in's directory is closed to others";
  RaiseQuestion();  // prompt id 0
  JobMessageHeader abort_request;
  MSG_Init(&abort_request, kMsgAbortRequest, nullptr);
  std::vector<uint8_t> script = FrameOf(abort_request);
  const std::vector<uint8_t> answer = Answer(0, 3);
  script.insert(script.end(), answer.begin(), answer.end());
  const uint16_t port = static_cast<uint16_t>(std::stoul(list_.substr(4 + 32, 4), nullptr, 16));
  // The child's result: 0 when its connection was closed before anything
  // came, 1 when it was greeted, 2 when it could not connect.
  test::OtherUserChild other([&] {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) return 2;
    (void)!write(s, script.data(), script.size());
    timeval bound{30, 0};  // a bound for the fault's case, never reached otherwise
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    char byte;
    const ssize_t got = read(s, &byte, 1);
    return got > 0 ? 1 : 0;
  });
  EXPECT_EQ(other.Result(), 0);
  EXPECT_EQ(Monitors(), 0u);
  uint32_t flag = 0;
  ASSERT_TRUE(MON_AbortRequested(server_, &flag).ok());
  EXPECT_EQ(flag, 0u);
  uint8_t chosen = 0, key_given = 0;
  uint16_t value = 0, key_code = 0;
  (void)MON_ReadAnswer(server_, &chosen, &value, &key_given, &key_code);
  EXPECT_EQ(chosen, 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, MonitorServerTest, ::testing::ValuesIn(test::kProtocolSettings),
                         [](const auto& info) { return test::ProtocolSettingName(info.param); });

// A media prompt: the candidates' types follow their first amounts.
TEST(MonitorMediaPrompt, ItemTypesFollowTheFirstAmount) {
  setenv("ORV_PROTOCOLS", "TCP/IP", 1);
  TransportManager* listener = NETIPC_New();
  ASSERT_TRUE(NETIPC_ListenAll(listener, 1).ok());
  JobMonitorServer* server = MON_NewServer(listener, nullptr);
  ASSERT_TRUE(MON_StartServer(server).ok());
  struct Candidates {
    uint32_t amounts[3] = {5, 0, 9};
  } candidates;
  MediaPromptSource source{
      &candidates, [](void*) -> uint8_t { return 1; }, [](void*) -> uint32_t { return 3; },
      [](void* context, uint32_t index, PromptListItem* item) {
        MSG_PutU32(item->index, index);
        MSG_PutU32(item->first_amount, static_cast<Candidates*>(context)->amounts[index]);
        return index != 2;  // the third is not admitted
      }};
  MON_ShowMediaPrompt(&source);
  std::vector<uint32_t> types;
  for (const KeptRecord& record : server->prompt_list) types.push_back(MSG_Type(record.data()));
  EXPECT_EQ(types, (std::vector<uint32_t>{203, 218, 204, 205}));
  EXPECT_EQ(server->prompt_list[0][26], 1);  // has a loader
  EXPECT_EQ(server->prompt_pending, 1u);
  MON_DeleteServer(server);
  NETIPC_Delete(listener);
  unsetenv("ORV_PROTOCOLS");
}

}  // namespace
}  // namespace orv
