// Only the installation's user (or root) reaches its listeners, and a named
// service on this computer is talked to only when it runs as one of them:
// real processes, the other user a child that has dropped to nobody.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/peer_owner.h"
#include "platform/sockets.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using platform::NetProtocol;
using platform::SocketAddress;

// A listener of the protocol, bound as the programs bind theirs.
int Listen(NetProtocol protocol, SocketAddress* address) {
  const int s = platform::SocketOpen(protocol);
  if (s < 0 || platform::SocketBind(s, protocol, true) != 0 || platform::SocketListen(s, 8) != 0 ||
      platform::SocketLocalAddress(s, address) != 0) {
    return -1;
  }
  return s;
}

// Connects to the address and keeps the socket open: 0 when connected.
int ConnectAndStay(const SocketAddress& address) {
  const int s = platform::SocketOpen(address[0] == platform::kFamilyInet ? NetProtocol::kTcp
                                                                          : NetProtocol::kSpx);
  return s >= 0 && platform::SocketConnect(s, address) == 0 ? 0 : 1;
}

struct Case {
  const char* name;
  NetProtocol protocol;
  bool same_user;
  bool accepted;
};

class PeerOwnerTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
    // The other user must be able to reach an SPX name to be refused by
    // its owner rather than by the directory.
    setenv("ORV_IPX_DIR", dir_.File("ipx").c_str(), 1);
  }
  void TearDown() override { unsetenv("ORV_IPX_DIR"); }
  void OpenToOthers(const SocketAddress& address) {
    chmod(dir_.path().c_str(), 0711);
    chmod(dir_.File("ipx").c_str(), 0711);
    char name[25];
    for (int i = 0; i < 12; ++i) std::snprintf(name + 2 * i, 3, "%02x", address[2 + i]);
    chmod(dir_.File(std::string("ipx/") + name).c_str(), 0777);
  }
  test::ScratchDir dir_;
};

TEST_P(PeerOwnerTest, AListenerAcceptsOnlyItsOwnUserOrRoot) {
  const Case& c = GetParam();
  SocketAddress address{};
  const int listener = Listen(c.protocol, &address);
  ASSERT_GE(listener, 0);
  if (c.protocol == NetProtocol::kSpx) OpenToOthers(address);
  test::OtherUserChild peer([&] { return ConnectAndStay(address); }, c.same_user);
  ASSERT_EQ(peer.Result(), 0) << "the child could not connect";
  const int connection = platform::SocketAccept(listener, nullptr);
  if (c.accepted) {
    EXPECT_GE(connection, 0);
  } else {
    EXPECT_EQ(connection, platform::kInvalidSocket);
    EXPECT_EQ(platform::LastSocketError(), platform::kWsaAccess);
  }
  if (connection >= 0) platform::SocketClose(connection);
  platform::SocketClose(listener);
}

// The other way round: a server that another user runs is not taken for
// the installation's, though it answers at the address.
TEST_P(PeerOwnerTest, AServerOnThisComputerIsTrustedOnlyAsItsOwnUserOrRoot) {
  const Case& c = GetParam();
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // The other user makes its own SPX directory in the scratch directory.
  if (c.protocol == NetProtocol::kSpx) chmod(dir_.path().c_str(), 0777);
  test::OtherUserChild server(
      [&] {
        SocketAddress address{};
        if (Listen(c.protocol, &address) < 0) return 1;
        return write(pipe_ends[1], address.data(), address.size()) ==
                       static_cast<ssize_t>(address.size())
                   ? 0
                   : 1;
      },
      c.same_user);
  ASSERT_EQ(server.Result(), 0) << "the child could not listen";
  SocketAddress address{};
  ASSERT_EQ(read(pipe_ends[0], address.data(), address.size()),
            static_cast<ssize_t>(address.size()));
  const int client = platform::SocketOpen(c.protocol);
  ASSERT_EQ(platform::SocketConnect(client, address), 0);
  EXPECT_TRUE(platform::SocketPeerIsLocal(client));
  EXPECT_EQ(platform::SocketPeerTrusted(client), c.accepted);
  platform::SocketClose(client);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// The state of the table entry whose own port is `port` when it has no
// socket file behind it (its process closed it); -1 while there is none.
int ClosedEntryState(uint16_t port) {
  std::FILE* table = std::fopen("/proc/net/tcp", "re");
  if (table == nullptr) return -1;
  char line[512];
  int found = -1;
  while (found < 0 && std::fgets(line, sizeof line, table) != nullptr) {
    unsigned local_port = 0, state = 0;
    unsigned long inode = 1;
    if (std::sscanf(line, " %*d: %*8x:%4x %*8x:%*4x %2x %*s %*s %*s %*u %*d %lu", &local_port,
                    &state, &inode) == 3 &&
        local_port == port && inode == 0) {
      found = static_cast<int>(state);
    }
  }
  std::fclose(table);
  return found;
}

// Waits for the entry a peer's closed socket left in the kernel's table: a
// connection to the listener at `address` whose own port's low byte is
// `low`, with no socket file behind it, in a state `wanted` takes. Its port
// (0 when none came) and, in `state`, its state.
uint16_t WaitForClosedEntry(const SocketAddress& address, int low,
                            const std::function<bool(int)>& wanted, int* state) {
  const unsigned listening = static_cast<unsigned>((address[2] << 8) | address[3]);
  for (int tries = 0; tries < 5000; ++tries) {
    std::FILE* table = std::fopen("/proc/net/tcp", "re");
    if (table == nullptr) return 0;
    char line[512];
    uint16_t port = 0;
    while (port == 0 && std::fgets(line, sizeof line, table) != nullptr) {
      unsigned local = 0, remote = 0;
      if (std::sscanf(line, " %*d: %*8x:%4x %*8x:%4x", &local, &remote) == 2 &&
          remote == listening && (local & 0xFF) == static_cast<unsigned>(low)) {
        const int found = ClosedEntryState(static_cast<uint16_t>(local));
        if (found >= 0 && wanted(found)) {
          port = static_cast<uint16_t>(local);
          *state = found;
        }
      }
    }
    std::fclose(table);
    if (port != 0) return port;
    usleep(1000);
  }
  return 0;
}

// Another user connects and closes at once: what is left of its socket
// tells no owner (the kernel shows 0), and must not pass for root.
TEST(PeerOwner, AClosedPeerIsNotTakenForRoot) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  SocketAddress address{};
  const int listener = Listen(NetProtocol::kTcp, &address);
  ASSERT_GE(listener, 0);
  test::OtherUserChild peer([&] {
    const int s = platform::SocketOpen(NetProtocol::kTcp);
    if (s < 0 || platform::SocketConnect(s, address) != 0) return 255;
    SocketAddress own{};
    if (platform::SocketLocalAddress(s, &own) != 0) return 255;
    close(s);
    // The port's low byte, and the test finds the rest from its listener.
    return static_cast<int>(own[3]);
  });
  const int low = peer.Result();
  ASSERT_GE(low, 0);
  // Waits for what is left of the peer's socket, found by its port, in a
  // closing state of its own (FIN_WAIT2 or TIME_WAIT).
  int state = -1;
  const uint16_t port =
      WaitForClosedEntry(address, low, [](int found) { return found == 5 || found == 6; }, &state);
  ASSERT_NE(port, 0) << "the closed socket's entry did not appear";
  const int connection = platform::SocketAccept(listener, nullptr);
  EXPECT_EQ(connection, platform::kInvalidSocket);
  if (connection >= 0) platform::SocketClose(connection);
  platform::SocketClose(listener);
}

// A peer that closes its socket with data still unsent leaves an entry
// that lingers in its first closing state (FIN_WAIT1) with no socket file
// behind it. Some kernels tell no owner for such an entry and show 0, as
// for root: whoever it was, it is unknown and refused, in this state as in
// any. Here the kernel still shows the real owner, so root's own closed
// socket stands for the entry those kernels show for anyone's.
TEST(PeerOwner, APeerWhoseSocketIsClosedIsUnknownInEveryState) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  for (const bool same_user : {true, false}) {
    SCOPED_TRACE(same_user ? "root's own socket" : "another user's socket");
    SocketAddress address{};
    const int listener = Listen(NetProtocol::kTcp, &address);
    ASSERT_GE(listener, 0);
    test::OtherUserChild peer(
        [&] {
          const int s = platform::SocketOpen(NetProtocol::kTcp);
          if (s < 0 || platform::SocketConnect(s, address) != 0) return 255;
          SocketAddress own{};
          if (platform::SocketLocalAddress(s, &own) != 0) return 255;
          // Fills what the connection holds, which nobody reads: the
          // closing is queued behind the data and waits.
          fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
          static char block[65536];
          while (send(s, block, sizeof block, MSG_NOSIGNAL) > 0) {
          }
          if (errno != EAGAIN && errno != EWOULDBLOCK) return 255;
          close(s);
          return static_cast<int>(own[3]);
        },
        same_user);
    const int low = peer.Result();
    ASSERT_GE(low, 0);
    // The entry left behind, found by its port's low byte among the
    // connections to the listener.
    int state = -1;
    const uint16_t port = WaitForClosedEntry(address, low, [](int) { return true; }, &state);
    ASSERT_NE(port, 0) << "the closed socket's entry did not appear";
    EXPECT_NE(state, 5) << "the entry is no longer in a state of its own";
    EXPECT_NE(state, 6) << "the entry is no longer in a state of its own";
    const int connection = platform::SocketAccept(listener, nullptr);
    EXPECT_EQ(connection, platform::kInvalidSocket);
    if (connection >= 0) platform::SocketClose(connection);
    platform::SocketClose(listener);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerOwnerTest,
    ::testing::Values(Case{"TcpSameUser", NetProtocol::kTcp, true, true},
                      Case{"TcpOtherUser", NetProtocol::kTcp, false, false},
                      Case{"SpxSameUser", NetProtocol::kSpx, true, true},
                      Case{"SpxOtherUser", NetProtocol::kSpx, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
