// The job-queue service and monitor stand-ins of the jobctl end-to-end
// tests. Written from the channel layouts alone, with their own sockets and
// framing (no code of the system's transport), so that a fault the two
// sides would share cannot hide: a frame is a u16 little-endian length and
// the message; every message begins with the 22-byte header (u16 version 1,
// 12-byte operation identifier, u32 type, u32 reserved).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kStandInHost = "E2EHOST";
// "000042:102495:140508:000": number 42, 24 October 1995 14:05:08, sequence 0.
inline constexpr const char* kStandInOperationIdText = "000042:102495:140508:000";
// The 12 bytes of that identifier: u32 number, u32 moment in the MS-DOS
// form (date in the high word), u8 sequence, three zero bytes.
inline Bytes StandInOperationId() {
  const uint32_t number = 42;
  const uint32_t moment = (15u << 25) | (10u << 21) | (24u << 16) | (14u << 11) | (5u << 5) | 4u;
  Bytes id(12, 0);
  for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(number >> (8 * i));
  for (int i = 0; i < 4; ++i) id[4 + i] = static_cast<uint8_t>(moment >> (8 * i));
  return id;
}

inline uint16_t Get16(const Bytes& m, size_t at) {
  return static_cast<uint16_t>(m[at] | (m[at + 1] << 8));
}
inline uint32_t Get32(const Bytes& m, size_t at) {
  return static_cast<uint32_t>(m[at]) | (static_cast<uint32_t>(m[at + 1]) << 8) |
         (static_cast<uint32_t>(m[at + 2]) << 16) | (static_cast<uint32_t>(m[at + 3]) << 24);
}
inline void Put16(Bytes& m, size_t at, uint16_t v) {
  m[at] = static_cast<uint8_t>(v);
  m[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The type word at 14, or 0 for a message shorter than a header.
inline uint32_t TypeOf(const Bytes& m) { return m.size() >= 22 ? Get32(m, 14) : 0; }

// A header-only message of `type` (zero operation identifier).
inline Bytes HeaderMessage(uint32_t type, size_t size = 22) {
  Bytes m(size, 0);
  Put16(m, 0, 1);
  Put32(m, 14, type);
  return m;
}

// A zero-filled 1230-byte run request (type 11): the command file's path at
// 22, the unattended flag at 1213.
inline Bytes RunRequest(const std::string& path, bool unattended) {
  Bytes m = HeaderMessage(11, 1230);
  std::memcpy(m.data() + 22, path.data(), std::min<size_t>(path.size(), 1023));
  m[1213] = unattended ? 1 : 0;
  return m;
}

// The text of a zero-ended field.
inline std::string TextAt(const Bytes& m, size_t at, size_t width) {
  std::string text;
  for (size_t i = at; i < at + width && i < m.size() && m[i] != 0; ++i) {
    text += static_cast<char>(m[i]);
  }
  return text;
}

// One connection: a thread reads whole frames into a queue.
class FrameConnection {
 public:
  explicit FrameConnection(int socket) : socket_(socket) {
    reader_ = std::thread([this] { Read(); });
  }
  ~FrameConnection() {
    ::shutdown(socket_, SHUT_RDWR);
    reader_.join();
    ::close(socket_);
  }
  FrameConnection(const FrameConnection&) = delete;
  FrameConnection& operator=(const FrameConnection&) = delete;

  bool Send(const Bytes& message) {
    Bytes frame(2);
    frame[0] = static_cast<uint8_t>(message.size());
    frame[1] = static_cast<uint8_t>(message.size() >> 8);
    frame.insert(frame.end(), message.begin(), message.end());
    size_t sent = 0;
    while (sent < frame.size()) {
      ssize_t n = ::send(socket_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The next message whose type is in `wanted`; messages of other types
  // are kept in seen() and skipped. Empty when the connection ended or the
  // time ran out (ended() tells which).
  std::optional<Bytes> Next(const std::set<uint32_t>& wanted, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      while (!queue_.empty()) {
        Bytes m = std::move(queue_.front());
        queue_.pop_front();
        if (wanted.count(TypeOf(m)) != 0) return m;
      }
      if (ended_) return std::nullopt;
      if (ready_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty()) {
        return std::nullopt;
      }
    }
  }
  // True once the peer closed the connection; waits up to `timeout_ms`.
  bool WaitEnded(int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return ended_; });
  }
  // Every message received so far, in order.
  std::vector<Bytes> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  bool ReadExact(uint8_t* buffer, size_t length) {
    size_t got = 0;
    while (got < length) {
      ssize_t n = ::recv(socket_, buffer + got, length - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  void Read() {
    for (;;) {
      uint8_t length_word[2];
      if (!ReadExact(length_word, 2)) break;
      Bytes m(static_cast<size_t>(length_word[0] | (length_word[1] << 8)));
      if (!ReadExact(m.data(), m.size())) break;
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(m);
      queue_.push_back(std::move(m));
      ready_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    ready_.notify_all();
  }

  int socket_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Bytes> queue_;
  std::vector<Bytes> seen_;
  bool ended_ = false;
};

// The job-queue service's listener on loopback.
class QueueListener {
 public:
  QueueListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(socket_, 4);
    socklen_t length = sizeof(address);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~QueueListener() { ::close(socket_); }
  QueueListener(const QueueListener&) = delete;
  QueueListener& operator=(const QueueListener&) = delete;

  // The text address list the service hands to jobctl: "TCP:" and the 18
  // address bytes in hexadecimal (the computer name in 16 bytes, the port
  // in network order).
  std::string AddressListText() const {
    uint8_t address[18] = {};
    std::memcpy(address, kStandInHost, std::strlen(kStandInHost));
    address[16] = static_cast<uint8_t>(port_ >> 8);
    address[17] = static_cast<uint8_t>(port_);
    std::string text = "TCP:";
    char digits[3];
    for (uint8_t b : address) {
      std::snprintf(digits, sizeof(digits), "%02x", b);
      text += digits;
    }
    return text;
  }

  // The next connection, or null after `timeout_ms`.
  std::unique_ptr<FrameConnection> Accept(int timeout_ms = 20000) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return nullptr;
    int connection = ::accept(socket_, nullptr, nullptr);
    if (connection < 0) return nullptr;
    return std::make_unique<FrameConnection>(connection);
  }

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

// A monitor's connection to the address of a MonitorAddressMessage (type
// 13): the list length at 22, the first 22-byte binary entry at 24 ("TCP:",
// 16 name bytes, the port in network order).
inline std::unique_ptr<FrameConnection> ConnectMonitor(const Bytes& address_message) {
  if (address_message.size() < 46) return nullptr;
  const uint16_t port = static_cast<uint16_t>((address_message[24 + 20] << 8) | address_message[24 + 21]);
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(s);
    return nullptr;
  }
  return std::make_unique<FrameConnection>(s);
}

// An operator's answer to a prompt (type 200, 30 bytes): the prompt's
// identifier at 22 (u16), chosen at 24, value at 25 (u16).
inline Bytes OperatorAnswer(uint32_t prompt_id, uint8_t chosen, uint16_t value) {
  Bytes m = HeaderMessage(200, 30);
  Put16(m, 22, static_cast<uint16_t>(prompt_id));
  m[24] = chosen;
  Put16(m, 25, value);
  return m;
}

}  // namespace orv::test
