// A reader acknowledges at once what it takes, the peer's end included: a
// peer closing with linger on waits for that acknowledgement.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sockets.h"

namespace orv {
namespace {

// The TCP state of `socket`, looked at until it is `wanted` or `millis` passed.
int StateWithin(int socket, int wanted, int millis) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  tcp_info info{};
  for (;;) {
    socklen_t length = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
    if (info.tcpi_state == wanted || std::chrono::steady_clock::now() >= until) return info.tcpi_state;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(SocketAck, ThePeersEndIsAcknowledgedWhenItIsRead) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int sender = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int reader = accept(listener, nullptr, nullptr);
  ASSERT_GE(reader, 0);

  // A message, taken by the reader, then the sender's end, taken too.
  const char message[] = "a last message before the end";
  ASSERT_EQ(send(sender, message, sizeof message, 0), static_cast<ssize_t>(sizeof message));
  char buffer[64];
  size_t got = 0;
  bool ended = false;
  for (bool sender_ended = false; !ended;) {
    if (got == sizeof message && !sender_ended) {
      ASSERT_EQ(shutdown(sender, SHUT_WR), 0);
      sender_ended = true;
    }
    pollfd entry{reader, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 5000), 1);
    const long n = platform::SocketReceive(reader, buffer + got, sizeof buffer - got);
    ASSERT_GE(n, 0);
    got += static_cast<size_t>(n);
    ended = n == 0;
  }
  EXPECT_EQ(got, sizeof message);
  // Acknowledged at once, not after the kernel's delay of 40 ms or more.
  EXPECT_EQ(StateWithin(sender, TCP_FIN_WAIT2, 25), TCP_FIN_WAIT2);
  close(sender);
  close(reader);
  close(listener);
}

}  // namespace
}  // namespace orv
