// Helpers of the channel tests: the peer program's hexadecimal arguments,
// bounded waits and the names of the protocol settings.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

// The command line of the raw-socket channel peer with its script arguments.
inline std::vector<std::string> PeerArgv(std::vector<std::string> args) {
  args.insert(args.begin(), TestProgram("netipc_peer_child"));
  return args;
}

// Two lower-case digits a byte, as netipc_peer_child takes its "raw:" bytes.
inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof(digits), "%02x", b);
    text += digits;
  }
  return text;
}

// Checks `done` every 5 ms (machine time) until it holds or the time is up
// (a minute by default: a loaded machine may take its time).
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 60000) {
  for (int waited = 0; waited < milliseconds; waited += 5) {
    if (done()) return true;
    platform::SystemClock().SleepMillis(5);
  }
  return done();
}

// The protocol settings every channel test runs with, and their test names.
inline constexpr const char* kProtocolSettings[] = {"TCP/IP", "TCP/IP,SPX II"};
inline std::string ProtocolSettingName(const char* setting) {
  return std::strchr(setting, ',') != nullptr ? "Both" : "Tcp";
}

}  // namespace orv::test
