// A stand-in of an installation's job-queue service for tests: listens on
// loopback, registers itself as the installation service of a host, and
// answers what the administration program sends: an installation path
// request (23) with the path reply it was given, a configuration-changed
// message (20) with its reply (22) at once, late, never, or after another
// message; the close request (999) is taken. Every message type received
// is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace orv {
struct TransportManager;
}

namespace orv::test {

// A whole installation path reply (24) carrying `path`, zero-terminated,
// zero-padded to `total` bytes when that is longer.
std::vector<uint8_t> InstallationPathReply(const std::string& path, size_t total = 0);

class InstallationServiceStandIn {
 public:
  enum class Answer {
    kReply,       // 22 at once
    kLate,        // 22 after `late_ms`
    kNever,       // nothing
    kOtherFirst,  // a message of type 21 first, then 22
    kNoiseFirst,  // `late_ms` messages of random bytes and lengths (fixed
                  // seed) first, then 22
  };

  // `path_reply`: the whole message sent for a request 23 (empty: silent).
  InstallationServiceStandIn(const char* host, std::vector<uint8_t> path_reply = {},
                             Answer answer = Answer::kReply, uint32_t late_ms = 0);
  ~InstallationServiceStandIn();
  InstallationServiceStandIn(const InstallationServiceStandIn&) = delete;
  InstallationServiceStandIn& operator=(const InstallationServiceStandIn&) = delete;

  // The types received so far, in order, and the whole messages.
  std::vector<uint32_t> Received();
  std::vector<std::vector<uint8_t>> Messages();
  // Waits (real time, at most `milliseconds`) until a message of `type` came.
  bool WaitFor(uint32_t type, uint32_t milliseconds);
  // The first request's type (0 before one came).
  uint32_t request_type() { return first_type_; }
  // A path reply was sent.
  std::atomic<bool> answered{false};

 private:
  void Serve();
  void Respond(TransportManager* connection, uint32_t type);

  std::vector<uint8_t> path_reply_;
  Answer answer_;
  uint32_t late_ms_;
  TransportManager* listener_ = nullptr;
  std::vector<TransportManager*> connections_;
  std::mutex mutex_;
  std::vector<uint32_t> received_;
  std::vector<std::vector<uint8_t>> messages_;
  std::atomic<uint32_t> first_type_{0};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mt19937 random_{20};
};

}  // namespace orv::test
