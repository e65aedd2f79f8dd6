// The connection endpoint over real loopback sockets: the busy guard, the
// first working transport, the orderly close and the bytes it sends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adminlib/endpoint.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "runtime/byte_order.h"
#include "service/netipc_codes.h"
#include "service/transport_manager.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// Drives a CEndpoint against a listening transport manager over loopback sockets and compares what
// the peer receives. SetUp leaves the listener's addresses in list_, which ConnectEndpoint hands
// to the endpoint. Accept then takes the waiting connection into peer_, and PeerBytes reads that
// socket raw, so the order is connect, accept, read. The environment has to be in place before a
// manager or endpoint is made, because the transports follow from ORV_PROTOCOLS.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
    setenv("ORV_IPX_DIR", dir_.File("ipx").c_str(), 1);
    setenv("ORV_SAP_DIR", dir_.File("sap").c_str(), 1);
    setenv("ORV_SERVICE_PORTS", dir_.File("ports").c_str(), 1);
    Listen("TCP/IP");
  }
  // Tests that never call Accept leave peer_ null, so NETIPC_Delete is handed a null pointer
  // there.
  void TearDown() override {
    NETIPC_Delete(peer_);
    NETIPC_Delete(listener_);
    for (const char* name :
         {"ORV_PROTOCOLS", "ORV_COMPUTERNAME", "ORV_IPX_DIR", "ORV_SAP_DIR", "ORV_SERVICE_PORTS"}) {
      unsetenv(name);
    }
  }

  // A fatal assertion here ends only this helper, so test bodies wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void Listen(const char* protocols) {
    setenv("ORV_PROTOCOLS", protocols, 1);
    listener_ = NETIPC_New();
    ASSERT_TRUE(NETIPC_ListenAll(listener_, 4).ok());
    list_ = NETIPC_AddressListText(listener_);
  }

  void Accept() {
    // Polls for at most 400 * 5 ms, about 2 seconds, then tries the accept anyway so that a
    // missing connection fails the assertion.
    for (int i = 0; i < 400 && !NETIPC_HasPendingConnection(listener_); ++i) {
      platform::SystemClock().SleepMillis(5);
    }
    peer_ = NETIPC_New();
    ASSERT_TRUE(NETIPC_Accept(listener_, peer_).ok());
  }

  // Everything the peer has received within a short time, raw.
  Bytes PeerBytes(int wait_ms = 200) {
    Bytes all;
    const int socket = peer_->current->socket;
    // A pass costs 5 ms of the budget even when data was ready at once, so the default of 200
    // allows 40 reads of up to 256 bytes.
    for (int waited = 0; waited < wait_ms; waited += 5) {
      bool readable = false, exception = false;
      if (platform::SocketWait(socket, 5, &readable, &exception) != 0 || !readable) continue;
      uint8_t chunk[256];
      const long got = platform::SocketReceive(socket, chunk, sizeof(chunk));
      if (got <= 0) break;  // closed
      all.insert(all.end(), chunk, chunk + got);
    }
    return all;
  }

  Status ConnectEndpoint(CEndpoint* endpoint) {
    return endpoint->ConnectFirst(static_cast<uint16_t>(list_.size()), list_.c_str(), 0);
  }

  test::ScratchDir dir_;
  TransportManager* listener_ = nullptr;
  TransportManager* peer_ = nullptr;
  std::string list_;
};

TEST_F(EndpointTest, CloseRequestAndHeaderBytes) {
  CEndpoint endpoint;
  ASSERT_TRUE(ConnectEndpoint(&endpoint).ok());
  ASSERT_NO_FATAL_FAILURE(Accept());
  EXPECT_EQ(endpoint.IsConnected(), 1);
  uint8_t buffer[30];
  // The filler shows which bytes SendHeader leaves alone.
  std::memset(buffer, 0xEE, sizeof(buffer));
  ASSERT_TRUE(endpoint.SendHeader(buffer, 20, 26).ok());
  // The peer sends no answer, and Close still reports 1.
  ASSERT_EQ(endpoint.Close(), 1);
  // Length word, u16 version 1, 12 zero bytes, u32 type; the caller's bytes
  // after the first 18 go as they are.
  // The header, then the close request.
  const Bytes expected = {26, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
                          0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                          22, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE7, 0x03, 0, 0,
                          0, 0, 0, 0};
  // The length word does not count itself: 26 gives 28 bytes on the wire, the last 8 still 0xEE,
  // and 22 gives the 24 bytes of the close request, whose type 0x03E7 is 999.
  EXPECT_EQ(PeerBytes(), expected);
  EXPECT_FALSE(endpoint.ManagerConnected());
}

TEST_F(EndpointTest, SendInsideReceiveIsRefusedAndSendsNothing) {
  CEndpoint endpoint;
  ASSERT_TRUE(ConnectEndpoint(&endpoint).ok());
  ASSERT_NO_FATAL_FAILURE(Accept());
  // The peer announces a 4-byte message but holds its body back; while the
  // endpoint waits for it, a nested send is tried.
  const int peer_socket = peer_->current->socket;
  const uint8_t word[2] = {4, 0};
  ASSERT_EQ(platform::SocketSend(peer_socket, word, 2), 2);
  test::FakeClock clock;
  clock.real_time = true;
  Status nested;
  bool tried = false;
  // Receive sleeps while the body is missing, and this hook runs inside that sleep, which puts the
  // nested send in the middle of a receive on one thread.
  clock.before_sleep = [&](size_t, uint32_t) {
    // Without this the body would go out again on a later sleep.
    if (tried) return;
    tried = true;
    EXPECT_EQ(endpoint.IsBusy(), 1);
    EXPECT_EQ(ENDPOINT_BusyCount(), 1);
    const uint8_t message[22] = {1};
    nested = endpoint.Send(message, sizeof(message), 1);
    const uint8_t body[4] = {1, 2, 3, 4};
    // Sent after the refused attempt, so that the outer Receive can finish.
    ASSERT_EQ(platform::SocketSend(peer_socket, body, 4), 4);
  };
  uint8_t received[16] = {};
  uint16_t length = 0;
  {
    test::ScopedClock scoped(&clock);
    ASSERT_TRUE(endpoint.Receive(sizeof(received), received, &length).ok());
  }
  ASSERT_TRUE(tried);
  EXPECT_EQ(nested.code(), kNetipcConnect);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(endpoint.IsBusy(), 0);
  EXPECT_EQ(ENDPOINT_BusyCount(), 0);
  // The peer got no bytes, so the refusal came before anything reached the socket.
  EXPECT_TRUE(PeerBytes(100).empty());
}

TEST_F(EndpointTest, SecondOfTwoTransportsBecomesCurrent) {
  NETIPC_Delete(listener_);
  listener_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(Listen("TCP/IP"));
  // The endpoint's manager holds SPX first, then TCP; the list names only
  // the TCP listener, so the first transport fails.
  setenv("ORV_PROTOCOLS", "TCP/IP,SPX II", 1);
  CEndpoint endpoint;
  ASSERT_EQ(endpoint.Manager()->transports.size(), 2u);
  // TCP sits at index 1 although the variable names it first; the pointer is kept to check
  // identity after the connect.
  Transport* second = endpoint.Manager()->transports[1];
  ASSERT_EQ(std::string(second->tag, 4), "TCP:");
  Status status = ConnectEndpoint(&endpoint);
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(endpoint.Manager()->current, second);
  ASSERT_NO_FATAL_FAILURE(Accept());
}

TEST_F(EndpointTest, OpenFirstTransportWithoutTransportsOrPeers) {
  TransportManager empty{};
  EXPECT_EQ(NETIPC_OpenFirstTransport(&empty, 0, "", 0).code(), kNetipcNoTransport);
  CEndpoint endpoint;
  // This manager does have a transport, but the empty list gives it no address to try.
  Status status = endpoint.ConnectFirst(0, "", 0);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(endpoint.IsConnected(), 0);
  EXPECT_EQ(endpoint.Manager()->current, nullptr);
}

TEST_F(EndpointTest, CloseOfNeverConnectedEndpointSendsNothing) {
  CEndpoint endpoint;
  EXPECT_EQ(endpoint.Close(), 1);
  EXPECT_FALSE(NETIPC_HasPendingConnection(listener_));
  ASSERT_TRUE(endpoint.SetPeerAddressList(list_.c_str()).ok());
  EXPECT_EQ(endpoint.PeerListSet(), 1);
}

}  // namespace
}  // namespace orv
