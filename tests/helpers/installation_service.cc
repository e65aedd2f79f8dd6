/*
 * Plays the service end of a connection on one background thread, which accepts peers, polls each
 * of them, receives a message, records it and then answers according to the chosen Answer. The
 * constructor must listen before it can register the port, and starts the thread last. mutex_
 * guards the recorded types and messages, which the test reads by copy; connections_ belongs to
 * the thread until the destructor has joined it.
 */
#include "tests/helpers/installation_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/net_names.h"
#include "service/channel_messages.h"
#include "service/message_header.h"
#include "service/service_names.h"
#include "service/transport_manager.h"

namespace orv::test {

std::vector<uint8_t> InstallationPathReply(const std::string& path, size_t total) {
  // The extra byte is the terminating zero; total can only lengthen the message. A 5-character
  // path needs the header plus 6 bytes, even when total is 0.
  std::vector<uint8_t> message(std::max(kMessageHeaderSize + path.size() + 1, total), 0);
  MSG_WriteHeader(message.data(), kMsgInstallationPathReply, nullptr);
  std::copy(path.begin(), path.end(), message.begin() + kMessageHeaderSize);
  return message;
}

namespace {

// The stand-in waits on the machine's clock: a test clock belongs to the
// code under test.
void Pause() { platform::SystemClock().SleepMillis(2); }

}  // namespace

InstallationServiceStandIn::InstallationServiceStandIn(const char* host,
                                                       std::vector<uint8_t> path_reply,
                                                       enum Answer answer, uint32_t late_ms)
    : path_reply_(std::move(path_reply)), answer_(answer), late_ms_(late_ms) {
  listener_ = NETIPC_New();
  EXPECT_TRUE(NETIPC_ListenAll(listener_, 4).ok());
  const std::vector<uint8_t> list = NETIPC_AddressListBinary(listener_);
  // The port is stored high byte first: bytes 0x1F and 0x90 give 0x1F90, which is 8080.
  const uint16_t port = static_cast<uint16_t>(list[4 + 16] << 8 | list[4 + 17]);
  EXPECT_EQ(platform::ServicePortRegister(host, kInstallationChannelName, port), 0u);
  thread_ = std::thread([this] { Serve(); });
}

InstallationServiceStandIn::~InstallationServiceStandIn() {
  // Serve checks stop_ once a round, so the join waits for the current round, including a late
  // answer's sleep. Only then may the connections be deleted here.
  stop_ = true;
  thread_.join();
  for (TransportManager* connection : connections_) NETIPC_Delete(connection);
  NETIPC_Delete(listener_);
}

std::vector<uint32_t> InstallationServiceStandIn::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::vector<uint8_t>> InstallationServiceStandIn::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

bool InstallationServiceStandIn::WaitFor(uint32_t type, uint32_t milliseconds) {
  platform::Clock& clock = platform::SystemClock();
  const uint64_t start = clock.MonotonicMillis();
  // Elapsed time is compared rather than an end time, and a limit of 0 returns false without
  // looking.
  while (clock.MonotonicMillis() - start < milliseconds) {
    for (uint32_t got : Received()) {
      if (got == type) return true;
    }
    Pause();
  }
  return false;
}

void InstallationServiceStandIn::Respond(TransportManager* connection, uint32_t type) {
  if (type == kMsgInstallationPathRequest) {
    if (!path_reply_.empty()) {
      (void)NETIPC_Send(connection, path_reply_.data(), path_reply_.size(), 1);
    }
    answered = true;
    return;
  }
  if (type != kMsgConfigurationChanged) return;
  uint8_t reply[kMessageHeaderSize] = {};
  switch (answer_) {
    case Answer::kNever:
      return;
    case Answer::kLate:
      platform::SystemClock().SleepMillis(late_ms_);
      break;
    case Answer::kOtherFirst:
      MSG_WriteHeader(reply, kMsgConfigurationChanged + 1, nullptr);
      (void)NETIPC_Send(connection, reply, sizeof(reply), 1);
      break;
    case Answer::kNoiseFirst:
      // Here late_ms_ is a count of messages, not a time: 3 sends three of them, each 1 to 60
      // bytes long.
      for (uint32_t i = 0; i < late_ms_; ++i) {
        std::vector<uint8_t> noise(1 + random_() % 60);
        for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random_());
        // Never the awaited type by chance.
        if (noise.size() >= 18 && MSG_Type(noise.data()) == kMsgConfigurationChangedReply) {
          noise[14] ^= 1;
        }
        (void)NETIPC_Send(connection, noise.data(), noise.size(), 1);
      }
      break;
    case Answer::kReply:
      break;
  }
  MSG_WriteHeader(reply, kMsgConfigurationChangedReply, nullptr);
  (void)NETIPC_Send(connection, reply, sizeof(reply), 1);
}

void InstallationServiceStandIn::Serve() {
  while (!stop_) {
    if (NETIPC_HasPendingConnection(listener_)) {
      TransportManager* connection = NETIPC_New();
      if (NETIPC_Accept(listener_, connection).ok()) {
        connections_.push_back(connection);
      } else {
        NETIPC_Delete(connection);
      }
    }
    bool idle = true;
    // Taken by reference so that a lost connection's entry becomes null in place; erasing it would
    // upset the loop.
    for (TransportManager*& connection : connections_) {
      if (connection == nullptr) continue;
      int ready = 0;
      if (NETIPC_Poll(connection, &ready)) {
        NETIPC_Delete(connection);  // the peer went away
        connection = nullptr;
        continue;
      }
      if (ready == 0) continue;
      uint8_t message[64];
      uint16_t length = 0;
      if (NETIPC_Receive(connection, sizeof(message), message, &length)) {
        // The peer went away.
        NETIPC_Delete(connection);
        connection = nullptr;
        continue;
      }
      idle = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the length check, so Messages can hold entries too short for a header
        // that have no counterpart in Received.
        messages_.emplace_back(message, message + std::min<size_t>(length, sizeof(message)));
      }
      if (length < kMessageHeaderSize) continue;
      const uint32_t type = MSG_Type(message);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before answering, so WaitFor can return while the reply is still to be sent.
        received_.push_back(type);
      }
      uint32_t none = 0;
      // The exchange succeeds only while the value is 0, so the first type stays.
      first_type_.compare_exchange_strong(none, type);
      Respond(connection, type);
    }
    if (idle) Pause();
  }
}

}  // namespace orv::test
