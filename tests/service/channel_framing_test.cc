// The channel's framing on real sockets, with both protocol settings: a raw
// peer program sends frames cut and joined in every way, managers talk to
// managers, and peers go away at the worst moments.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/operation_id.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "platform/clock.h"
#include "service/channel_messages.h"
#include "service/netipc_codes.h"
#include "service/service_names.h"
#include "service/transport_manager.h"
#include "tests/helpers/child_process.h"
#include "tests/service/channel_test_support.h"
#include "tests/helpers/fast_clock.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using test::ChildProcess;
using test::PeerArgv;
using test::Hex;
using test::WaitFor;

// A frame: length word, then a header of the type and `extra` bytes of 0x5A.
std::vector<uint8_t> Frame(uint32_t type, size_t extra, uint16_t version = 1) {
  // The fill goes in first and the header is written over it, so exactly `extra` bytes of 0x5A
  // stay behind the 22 header bytes.
  std::vector<uint8_t> body(kMessageHeaderSize + extra, 0x5A);
  MSG_WriteHeader(body.data(), type, nullptr);
  // The version is the first field of the header. It is stored after MSG_WriteHeader, which writes
  // version 1 itself and would undo an earlier store.
  StoreLe16(body.data(), version);
  // The length word counts the body without itself, low byte first: a body of 384 bytes gives
  // 0x80, 0x01. A body over 65535 bytes does not fit the word.
  std::vector<uint8_t> frame = {static_cast<uint8_t>(body.size()),
                                static_cast<uint8_t>(body.size() >> 8)};
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// Runs each test against a listening manager, once for each protocol setting. SetUp makes
// listener_ and list_, the test starts a peer on that list, and AcceptOne then fills connection_,
// on which WaitReady and ReceiveOne work. The fixture owns both managers and deletes them in
// TearDown.
class ChannelFramingTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The environment has to be complete before NETIPC_New, which picks the manager's transports
    // from ORV_PROTOCOLS.
    setenv("ORV_PROTOCOLS", GetParam(), 1);
    setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
    setenv("ORV_IPX_DIR", dir_.File("ipx").c_str(), 1);
    setenv("ORV_SAP_DIR", dir_.File("sap").c_str(), 1);
    setenv("ORV_SERVICE_PORTS", dir_.File("ports").c_str(), 1);
    // The frame time-out belongs to no manager, so a value set by one test would reach the next.
    // It is put back here and in TearDown.
    NETIPC_SetFrameTimeout(kDefaultFrameTimeoutMs);
    listener_ = NETIPC_New();
    ASSERT_TRUE(NETIPC_ListenAll(listener_, 8).ok());
    // The list is taken after listening, because NETIPC_ListenAll can drop a transport that fails,
    // and a peer must be given only addresses that listen.
    list_ = NETIPC_AddressListText(listener_);
  }
  void TearDown() override {
    // In a test that never calls AcceptOne connection_ is still null here.
    NETIPC_Delete(connection_);
    NETIPC_Delete(listener_);
    NETIPC_SetFrameTimeout(kDefaultFrameTimeoutMs);
    for (const char* name : {"ORV_PROTOCOLS", "ORV_COMPUTERNAME", "ORV_IPX_DIR", "ORV_SAP_DIR",
                             "ORV_SERVICE_PORTS"}) {
      unsetenv(name);
    }
  }

  // Accepts the next connection into a fresh manager (within two seconds).
  void AcceptOne() {
    // The wait uses the system clock because the peer is a real process that needs real time: 400
    // steps of 5 ms make the two seconds. Running out is not reported here but by the accept
    // below.
    for (int i = 0; i < 400 && !NETIPC_HasPendingConnection(listener_); ++i) {
      platform::SystemClock().SleepMillis(5);
    }
    // The old pointer is overwritten, so a test that accepts more than once must delete the
    // earlier manager first.
    connection_ = NETIPC_New();
    ASSERT_TRUE(NETIPC_Accept(listener_, connection_).ok());
  }

  // Polls until a message is announced (within two seconds).
  Status WaitReady() {
    for (int i = 0; i < 400; ++i) {
      int ready = 0;
      Status status = NETIPC_Poll(connection_, &ready);
      // An error ends the wait as well as an announced message, so a caller sees a lost peer at
      // once with its own code and not as a time-out.
      if (status || ready) return status;
      platform::SystemClock().SleepMillis(5);
    }
    return STATUS_New(kNetipcNoReply, nullptr, "");
  }

  // Waits for one message and receives it into a buffer of `size` bytes, then cuts the vector to
  // the length reported. If the wait fails, NETIPC_Receive is not called, the length stays 0 and
  // the result is empty. Callers must look at `status` before they use the bytes.
  std::vector<uint8_t> ReceiveOne(uint16_t size, Status* status) {
    std::vector<uint8_t> buffer(size);
    uint16_t length = 0;
    *status = WaitReady();
    if (status->ok()) *status = NETIPC_Receive(connection_, size, buffer.data(), &length);
    buffer.resize(length);
    return buffer;
  }

  test::ScratchDir dir_;
  test::ScopedFastClock clock_;
  TransportManager* listener_ = nullptr;
  TransportManager* connection_ = nullptr;
  std::string list_;
};

TEST_P(ChannelFramingTest, LengthWordInSingleBytesAndTwoMessagesInOneWrite) {
  // This frame has a body of 32 bytes and is sent in four pieces: each byte of the length word
  // alone, then 7 bytes of the header, then the rest. The receiver has to keep its place across
  // every pause.
  std::vector<uint8_t> first = Frame(12, 10);
  std::vector<uint8_t> pair = Frame(13, 0);
  std::vector<uint8_t> third = Frame(206, 362);
  // Both frames go out in one write of 24 + 386 = 410 bytes, so the receive of type 13 must stop
  // at the frame's end and leave type 206 for the next call.
  pair.insert(pair.end(), third.begin(), third.end());
  ChildProcess peer(PeerArgv({list_, "raw:" + Hex({first[0]}), "pause:30", "raw:" + Hex({first[1]}),
                     "pause:30", "raw:" + Hex({first.begin() + 2, first.begin() + 9}), "pause:30",
                     "raw:" + Hex({first.begin() + 9, first.end()}), "raw:" + Hex(pair), "sleep"}));
  AcceptOne();
  Status status;
  std::vector<uint8_t> got = ReceiveOne(1024, &status);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(got, std::vector<uint8_t>(first.begin() + 2, first.end()));
  got = ReceiveOne(1024, &status);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(MSG_Type(got.data()), 13u);
  got = ReceiveOne(1024, &status);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(got.size(), 384u);
  EXPECT_EQ(MSG_Type(got.data()), 206u);
}

TEST_P(ChannelFramingTest, TooLongMessageIsDroppedAndTheNextArrivesIntact) {
  // A body of 2000 bytes against a buffer of 1024, followed directly by a message of 22 + 63 = 85
  // bytes.
  std::vector<uint8_t> frames = Frame(30, 2000 - kMessageHeaderSize);
  std::vector<uint8_t> next = Frame(31, 63);
  frames.insert(frames.end(), next.begin(), next.end());
  ChildProcess peer(PeerArgv({list_, "raw:" + Hex(frames), "sleep"}));
  AcceptOne();
  Status status;
  // The refused receive must still take all 2000 bytes off the stream. Bytes left behind would be
  // read as the length word of the next frame.
  ReceiveOne(1024, &status);
  ASSERT_EQ(status.code(), kNetipcTooLong);
  // The status names the size of the receiver's buffer, not the length of the message.
  EXPECT_EQ(status->arguments[0].value, 1024u);
  std::vector<uint8_t> got = ReceiveOne(1024, &status);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(got, std::vector<uint8_t>(next.begin() + 2, next.end()));
}

// Messages one byte shorter than the receiver's buffer, as long as it and
// one byte longer, then a short one: the first two arrive whole, the third
// is dropped (NETIPC-18) and the last is intact. The same frames taken in
// as they arrive with that size as the limit go the same way.
TEST_P(ChannelFramingTest, MessagesAroundTheBufferSize) {
  constexpr uint16_t kSize = 1024;
  struct Case {
    size_t length;
    bool fits;
  };
  const Case cases[] = {{kSize - 1u, true}, {kSize, true}, {kSize + 1u, false}, {40, true}};
  std::vector<uint8_t> frames;
  for (const Case& c : cases) {
    std::vector<uint8_t> frame = Frame(30, c.length - kMessageHeaderSize);
    // The mark is the first byte after the header, at 24 in the frame and 22 in the message. The
    // lengths 1023, 1024, 1025 and 40 leave the low bytes 0xFF, 0x00, 0x01 and 0x28, so all four
    // differ.
    frame[2 + kMessageHeaderSize] = static_cast<uint8_t>(c.length);  // tells them apart
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  // Each pass has its own peer and connection. The first takes the frames with NETIPC_Receive, the
  // second with NETIPC_ReadArrived.
  for (bool as_arrived : {false, true}) {
    SCOPED_TRACE(as_arrived ? "as arrived" : "received");
    ChildProcess peer(PeerArgv({list_, "raw:" + Hex(frames), "sleep"}));
    AcceptOne();
    // One assembly serves the whole connection, since it carries the partly read frame from one
    // call to the next.
    FrameAssembly assembly{};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.length);
      if (as_arrived) {
        FrameProgress progress = FrameProgress::kWaiting;
        ASSERT_TRUE(WaitFor([&] {
          progress = NETIPC_ReadArrived(connection_, &assembly, kSize);
          return progress != FrameProgress::kWaiting;
        }));
        ASSERT_EQ(progress, c.fits ? FrameProgress::kComplete : FrameProgress::kDropped);
        if (c.fits) {
          // The assembly keeps the length word in front of the message, hence the 2 added here and
          // in the offset of the mark.
          ASSERT_EQ(assembly.bytes.size(), 2 + c.length);
          EXPECT_EQ(assembly.bytes[2 + kMessageHeaderSize], static_cast<uint8_t>(c.length));
        }
        // The bytes are cleared after a dropped frame as well as a complete one, so that the next
        // frame starts from an empty assembly.
        assembly.bytes.clear();
        continue;
      }
      Status status;
      std::vector<uint8_t> got = ReceiveOne(kSize, &status);
      if (!c.fits) {
        EXPECT_EQ(status.code(), kNetipcTooLong);
        continue;
      }
      ASSERT_TRUE(status.ok());
      ASSERT_EQ(got.size(), c.length);
      EXPECT_EQ(got[kMessageHeaderSize], static_cast<uint8_t>(c.length));
    }
    NETIPC_Delete(connection_);
    // Set to null because the next AcceptOne may fail before the pointer is used again, and
    // TearDown deletes whatever it holds.
    connection_ = nullptr;
  }
}

TEST_P(ChannelFramingTest, VersionTwoIsRefusedByTheRequestWait) {
  ChildProcess peer(PeerArgv({list_, "raw:" + Hex(Frame(11, 8, 2)), "sleep"}));
  AcceptOne();
  std::vector<uint8_t> buffer(1230);
  uint32_t type = 0;
  Status status = NETIPC_WaitForRequest(connection_, buffer.data(), 1230, &type);
  ASSERT_EQ(status.code(), kNetipcVersion);
  // The first argument is the version received, the second the version this side speaks.
  EXPECT_EQ(status->arguments[0].value, 2u);
  EXPECT_EQ(status->arguments[1].value, 1u);
}

// The request wait waits on the channel's socket, a step of at most
// kRequestPollMs, and never sleeps on the clock: a request that comes
// during a step ends it.
TEST_P(ChannelFramingTest, RequestWaitWaitsOnTheChannelsSocket) {
  // Records how the request wait spends its time. Sleeps are noted and passed on to the fast
  // clock, while socket waits go to the system clock, so that bytes from the real peer can end
  // them.
  struct SocketWaitClock : test::FastClock {
    void SleepMillis(uint32_t milliseconds) override {
      sleeps.push_back(milliseconds);
      FastClock::SleepMillis(milliseconds);
    }
    int WaitAnyReadable(const int* sockets, size_t count, uint32_t milliseconds,
                        bool* readable) override {
      waits.push_back({std::vector<int>(sockets, sockets + count), milliseconds});
      return platform::SystemClock().WaitAnyReadable(sockets, count, milliseconds, readable);
    }
    std::vector<uint32_t> sleeps;
    std::vector<std::pair<std::vector<int>, uint32_t>> waits;
  } clock;
  // The pause of 700 ms keeps the request back long enough for the wait to begin at least one full
  // step on an idle socket.
  ChildProcess peer(PeerArgv({list_, "pause:700", "raw:" + Hex(Frame(11, 8)), "sleep"}));
  AcceptOne();
  platform::Clock* before = platform::SetClock(&clock);
  std::vector<uint8_t> buffer(1230);
  uint32_t type = 0;
  Status status = NETIPC_WaitForRequest(connection_, buffer.data(), 1230, &type);
  // The former clock is put back before the first assertion, because a failed ASSERT returns from
  // the test and would leave the installed pointer aimed at a local object.
  platform::SetClock(before);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(type, 11u);
  EXPECT_TRUE(clock.sleeps.empty());
  size_t steps = 0;
  for (const auto& [sockets, milliseconds] : clock.waits) {
    EXPECT_EQ(sockets, std::vector<int>{connection_->current->socket});
    // Shorter steps are allowed and not counted. The number compared is the time asked for, not
    // the time that passed.
    if (milliseconds == kRequestPollMs) ++steps;
  }
  EXPECT_GE(steps, 1u);
}

TEST_P(ChannelFramingTest, PeerKilledMidFrame) {
  std::vector<uint8_t> frame = Frame(12, 200);
  // The frame is 2 + 222 bytes long and is cut to 40, so its length word promises 222 bytes and
  // only 38 follow.
  frame.resize(40);
  ChildProcess peer(PeerArgv({list_, "raw:" + Hex(frame), "sleep"}));
  AcceptOne();
  // The peer is killed only after the message is announced, which makes sure that the loss falls
  // inside a frame and not before it.
  ASSERT_TRUE(WaitReady().ok());
  peer.Kill();
  std::vector<uint8_t> buffer(1024);
  uint16_t length = 0;
  Status status = NETIPC_Receive(connection_, 1024, buffer.data(), &length);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kNetipcPeerGone));
  EXPECT_EQ(length, 0);
}

TEST_P(ChannelFramingTest, UnfinishedFrameEndsAtTheFrameTimeOut) {
  // The peer stays alive and silent after its 40 bytes, so nothing but this time-out can end the
  // receive.
  NETIPC_SetFrameTimeout(200);
  std::vector<uint8_t> frame = Frame(12, 200);
  frame.resize(40);
  ChildProcess peer(PeerArgv({list_, "raw:" + Hex(frame), "sleep"}));
  AcceptOne();
  ASSERT_TRUE(WaitReady().ok());
  std::vector<uint8_t> buffer(1024);
  uint16_t length = 0;
  uint64_t started = platform::SystemClock().MonotonicMillis();
  Status status = NETIPC_Receive(connection_, 1024, buffer.data(), &length);
  EXPECT_EQ(status.code(), kNetipcPeerGone);
  // The bound is far above the 200 ms on purpose, so that a slow machine does not fail the test.
  EXPECT_LT(platform::SystemClock().MonotonicMillis() - started, 5000u);
  EXPECT_EQ(connection_->current->socket, -1);  // the connection is closed
}

TEST_P(ChannelFramingTest, PeerThatClosesShowsOnTheNextPoll) {
  // The peer ends once it is accepted: a connection that closed before its
  // accept tells no owner and is refused.
  ChildProcess peer(PeerArgv({list_, "sleep"}));
  AcceptOne();
  peer.Signal(SIGKILL);
  // Waiting for the process to end makes sure that its socket is closed before the first poll.
  peer.Wait(2000);
  EXPECT_EQ(WaitReady().code(), kNetipcPeerGone);
}

TEST_P(ChannelFramingTest, PartsUpTo8191BytesAndTheLengthLimit) {
  TransportManager* client = NETIPC_New();
  NETIPC_SetPeerAddressList(client, list_.c_str());
  ASSERT_TRUE(NETIPC_Connect(client, nullptr, nullptr).ok());
  AcceptOne();

  std::vector<uint8_t> part(8191, 0x11);
  MSG_WriteHeader(part.data(), 30, nullptr);
  // The last argument says whether the part ends the message: 0 gathers it, 1 completes the
  // message. Here 8191 + 9 bytes arrive as one message of 8200.
  ASSERT_TRUE(NETIPC_Send(client, part.data(), 8191, 0).ok());
  uint8_t tail[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(NETIPC_Send(client, tail, sizeof(tail), 1).ok());
  Status status;
  std::vector<uint8_t> got = ReceiveOne(9000, &status);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(got.size(), 8200u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), got.begin()));
  EXPECT_EQ(got.back(), 9);

  // One byte more is refused, and nothing leaves.
  std::vector<uint8_t> too_much(8192, 0x22);
  EXPECT_EQ(NETIPC_Send(client, too_much.data(), 8192, 0).code(), kNetipcSend);
  // A message whose length word would wrap is refused before anything is sent.
  std::vector<uint8_t> huge(65536 - 100, 0x33);
  ASSERT_TRUE(NETIPC_Send(client, huge.data(), 100, 0).ok());
  // Together with the 100 bytes gathered before, this makes 65536, one more than a 16-bit length
  // word can hold; it would wrap to 0.
  EXPECT_EQ(NETIPC_Send(client, huge.data(), huge.size(), 1).code(), kNetipcSend);

  // A plain message after the refusals shows that the connection still works and that the 100
  // gathered bytes were discarded. Had they been kept, they would arrive in front of this header.
  OperationId id{};
  id.number = 7;
  id.sequence = 2;
  uint8_t message[kMessageHeaderSize];
  MSG_WriteHeader(message, kMsgRegister, &id);
  ASSERT_TRUE(NETIPC_Send(client, message, sizeof(message), 1).ok());
  got = ReceiveOne(100, &status);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(got, std::vector<uint8_t>(message, message + sizeof(message)));
  NETIPC_Delete(client);
}

// A message leaves in one send, length word, gathered bytes and last part
// together: sent apart, each later piece waited for the peer's delayed
// acknowledgement. The transport trace shows the sends.
TEST_P(ChannelFramingTest, AGatheredMessageLeavesInOneSend) {
  TransportManager* client = NETIPC_New();
  PathName* trace = PATH_New(kPathDefaultCapacity);
  ASSERT_EQ(PATH_Set(trace, platform::FromHostPath(dir_.File("TRACE")).c_str()), 0);
  NETIPC_SetTraceTargets(client, trace, "sender");
  NETIPC_SetPeerAddressList(client, list_.c_str());
  ASSERT_TRUE(NETIPC_Connect(client, nullptr, nullptr).ok());
  AcceptOne();
  std::vector<uint8_t> head(100, 0x44);
  MSG_WriteHeader(head.data(), 30, nullptr);
  ASSERT_TRUE(NETIPC_Send(client, head.data(), head.size(), 0).ok());
  const uint8_t tail[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(NETIPC_Send(client, tail, sizeof(tail), 1).ok());
  Status status;
  EXPECT_EQ(ReceiveOne(200, &status).size(), 109u);
  ASSERT_TRUE(status.ok());
  // The client is deleted before the trace is read, so that everything it writes up to its end is
  // in the file.
  NETIPC_Delete(client);
  PATH_Delete(trace);
  std::ifstream in(dir_.File("TRACE"));
  std::vector<std::string> sends;
  for (std::string line; std::getline(in, line);) {
    if (line.find("T_SND") != std::string::npos) sends.push_back(line.substr(line.find("Sent:")));
  }
  // The single entry counts 2 + 100 + 9 = 111 bytes. A length word or part sent apart would add an
  // entry and change the number.
  EXPECT_EQ(sends, std::vector<std::string>{"Sent: 111"});
}

TEST_P(ChannelFramingTest, NamedServiceIsReachedByName) {
  // A registration left behind by an earlier run is replaced.
  // (in a registration directory of this user's own, closed to others)
  std::filesystem::create_directories(dir_.File("sap"));
  std::filesystem::permissions(dir_.File("sap"), std::filesystem::perms::owner_all);
  std::ofstream(dir_.File("sap/03b0-TESTHOST")) << std::string(16, '\0');
  TransportManager* unknown = NETIPC_New();
  // The transports are called directly, since each must accept an unknown service name on its own.
  for (Transport* t : unknown->transports) {
    ASSERT_TRUE(t->operations->listen_named(t, "NoSuchService").ok());
    EXPECT_EQ(t->sap_type, 0u);  // listens, registers nothing by SAP
  }
  NETIPC_Delete(unknown);
  TransportManager* named = NETIPC_New();
  for (Transport* t : named->transports) {
    ASSERT_TRUE(t->operations->listen_named(t, kJobChannelName).ok());
  }
  TransportManager* client = NETIPC_New();
  // This client gets no address list, so the service name is all it has to find the listener.
  ASSERT_TRUE(NETIPC_Connect(client, nullptr, kJobChannelName).ok());
  NETIPC_Delete(client);
  NETIPC_Delete(named);
  // Deleting the listener removed its names.
  client = NETIPC_New();
  EXPECT_FALSE(NETIPC_Connect(client, nullptr, kJobChannelName).ok());
  NETIPC_Delete(client);
}

// The generator supplies readable suffixes, Tcp and Both. GoogleTest allows only letters, digits
// and underscores there, so the setting's own text with its slash and comma cannot serve.
INSTANTIATE_TEST_SUITE_P(Protocols, ChannelFramingTest,
                         ::testing::ValuesIn(test::kProtocolSettings),
                         [](const auto& info) { return test::ProtocolSettingName(info.param); });

// For cases that need a manager in an unusual state, so nothing is created or listening when a
// test starts. ORV_PROTOCOLS is left unset, and a test that sets it must do so before it calls
// NETIPC_New.
class ChannelEdgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_COMPUTERNAME", "SRV1", 1);
    setenv("ORV_IPX_DIR", dir_.File("ipx").c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"ORV_PROTOCOLS", "ORV_COMPUTERNAME", "ORV_IPX_DIR"}) unsetenv(name);
  }
  test::ScratchDir dir_;
};

TEST_F(ChannelEdgeTest, NothingCurrentAndNoTransport) {
  TransportManager* manager = NETIPC_New();
  uint8_t buffer[30] = {};
  // The length starts at 7 so that the check for 0 proves that a failed receive writes it.
  uint16_t length = 7;
  EXPECT_EQ(NETIPC_Send(manager, buffer, 22, 1).code(), kNetipcNotConnected);
  EXPECT_EQ(NETIPC_Receive(manager, 30, buffer, &length).code(), kNetipcNotConnected);
  EXPECT_EQ(length, 0);
  int ready = 1;
  EXPECT_EQ(NETIPC_Poll(manager, &ready).code(), kNetipcNotConnected);
  ASSERT_TRUE(NETIPC_ListenAll(manager, 1).ok());
  TransportManager* connection = NETIPC_New();
  // The manager listens but no peer has called, so there is no transport with a connection to hand
  // over.
  EXPECT_EQ(NETIPC_Accept(manager, connection).code(), kNetipcNoTransport);

  // A TCP listener's own address: the computer name and the port.
  const NetAddress* own = manager->transports[0]->address;
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(own->bytes), 4), "SRV1");
  EXPECT_EQ(own->bytes[4], 0);
  // The port lies at bytes 16 and 17 with the high byte first, unlike the little-endian message
  // fields: 0x1F, 0x90 would be 8080.
  EXPECT_NE((own->bytes[16] << 8) | own->bytes[17], 0);
  NETIPC_Delete(connection);
  NETIPC_Delete(manager);

  setenv("ORV_PROTOCOLS", "NetBEUI", 1);
  manager = NETIPC_New();
  // A setting that names no supported protocol still yields a manager, only one without
  // transports. The failure shows when it is asked to connect or listen.
  EXPECT_TRUE(manager->transports.empty());
  EXPECT_EQ(NETIPC_Connect(manager, nullptr, nullptr).code(), kNetipcNoTransport);
  EXPECT_EQ(NETIPC_ListenAll(manager, 1).code(), kNetipcNoTransport);
  NETIPC_Delete(manager);
}

TEST_F(ChannelEdgeTest, TraceTargetsOfEveryTransport) {
  PathName* file = PATH_New(kPathDefaultCapacity);
  ASSERT_EQ(PATH_Set(file, platform::FromHostPath(dir_.File("TRACE")).c_str()), 0);
  TransportManager* manager = NETIPC_New();
  NETIPC_SetTraceTargets(manager, file, "tester");
  ASSERT_TRUE(NETIPC_ListenAll(manager, 1).ok());
  // The manager goes before the file is read, because the clean-up line looked for below belongs
  // to the closing of a transport.
  NETIPC_Delete(manager);
  PATH_Delete(file);
  std::ifstream in(dir_.File("TRACE"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("tester"), std::string::npos);
  EXPECT_NE(text.find("T_BIND: FH: "), std::string::npos);
  EXPECT_NE(text.find("CLEANUP: FH: "), std::string::npos);
}

TEST_F(ChannelEdgeTest, SpxFailingWhileTcpListens) {
  // A plain file stands where the SPX transport needs a directory, which makes its listen fail
  // while TCP is untouched.
  std::ofstream(dir_.File("not-a-directory")) << "x";
  setenv("ORV_IPX_DIR", dir_.File("not-a-directory").c_str(), 1);
  setenv("ORV_PROTOCOLS", "TCP/IP,SPX II", 1);
  TransportManager* manager = NETIPC_New();
  ASSERT_EQ(manager->transports.size(), 2u);
  EXPECT_TRUE(NETIPC_ListenAll(manager, 8).ok());
  // Listening succeeds if one transport does, and the failed one is removed from the manager. The
  // address list then has only the TCP entry, 22 bytes.
  ASSERT_EQ(manager->transports.size(), 1u);
  EXPECT_STREQ(manager->transports[0]->tag, "TCP:");
  EXPECT_EQ(NETIPC_AddressListLength(manager), 22);
  NETIPC_Delete(manager);
}

}  // namespace
}  // namespace orv
