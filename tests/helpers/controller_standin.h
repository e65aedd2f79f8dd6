// The job controller's side of a worker's channel, spoken with plain
// sockets and written from the message layouts alone: a loopback listener
// whose address list a worker is started with, and framed messages (a u16
// little-endian length, then the message; the type at 14).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/byte_order.h"

namespace orv::test {

inline constexpr int kStandinWaitMs = 20000;

struct Message {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
};

inline bool ReadExact(int fd, uint8_t* out, size_t n, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t got = 0;
  while (got < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One framed message; false at the end of the connection or after the time.
inline bool ReadMessage(int fd, Message* message, int timeout_ms = kStandinWaitMs) {
  uint8_t length[2];
  if (!ReadExact(fd, length, 2, timeout_ms)) return false;
  message->bytes.assign(length[0] | (length[1] << 8), 0);
  if (!ReadExact(fd, message->bytes.data(), message->bytes.size(), timeout_ms)) return false;
  message->type = message->bytes.size() >= 18 ? LoadLe32(message->bytes.data() + 14) : 0;
  return true;
}

// The next message of the type; messages of other types in `skip` pass.
inline bool NextOf(int fd, uint32_t type, Message* message, std::vector<uint32_t> skip = {13},
                   int timeout_ms = kStandinWaitMs) {
  while (ReadMessage(fd, message, timeout_ms)) {
    if (message->type == type) return true;
    bool skipped = false;
    for (uint32_t s : skip) skipped = skipped || s == message->type;
    if (!skipped) return false;
  }
  return false;
}

[[nodiscard]] inline bool SendMessage(int fd, const std::vector<uint8_t>& message) {
  std::vector<uint8_t> frame(2 + message.size());
  StoreLe16(frame.data(), static_cast<uint16_t>(message.size()));
  std::memcpy(frame.data() + 2, message.data(), message.size());
  return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

// A message of the type with its header's version 1, zero elsewhere.
inline std::vector<uint8_t> Header(uint32_t type, size_t size = 22) {
  std::vector<uint8_t> m(size, 0);
  StoreLe16(m.data(), 1);
  StoreLe32(m.data() + 14, type);
  return m;
}

// The controller's worker listener on a loopback port.
class Listener {
 public:
  explicit Listener(std::string host) : host_(std::move(host)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // "TCP:" and the 18 address bytes in hexadecimal: the computer name in 16
  // bytes and the port in network order.
  std::string AddressList() const {
    uint8_t address[18] = {};
    std::memcpy(address, host_.data(), std::min<size_t>(host_.size(), 16));
    address[16] = static_cast<uint8_t>(port_ >> 8);
    address[17] = static_cast<uint8_t>(port_);
    std::string text = "TCP:";
    char hex[3];
    for (uint8_t b : address) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      text += hex;
    }
    return text;
  }
  // The accepted connection, or -1 when none came in time.
  int Accept(int timeout_ms = kStandinWaitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    return ::accept(fd_, nullptr, nullptr);
  }

 private:
  std::string host_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

inline int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace orv::test
