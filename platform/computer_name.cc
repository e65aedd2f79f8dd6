/*
 * Derives the computer's name afresh at each call, so a changed environment setting or host name
 * takes effect at once.
 */
#include "platform/computer_name.h"

#include <unistd.h>

#include <climits>

#include "platform/env_var.h"

namespace orv::platform {
namespace {

constexpr size_t kMaxComputerName = 15;

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so even a cut name is terminated. "node7.example.org" gives "node7";
  // failure gives an empty name.
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  std::string host(name);
  return host.substr(0, host.find('.'));
}

}  // namespace

std::string ComputerName() {
  std::string name;
  if (auto configured = GetEnvironment("ORV_COMPUTERNAME"); configured && !configured->empty()) {
    name = *configured;
  } else {
    name = HostName();
  }
  if (name.size() > kMaxComputerName) name.resize(kMaxComputerName);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace orv::platform
