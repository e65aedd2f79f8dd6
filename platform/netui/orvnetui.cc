// The network user-interface library: the computer browser that the
// administration program loads by name from its own directory.
//
// A stand-in without a window: the computer the user picks is named by
// $ORV_BROWSE_COMPUTER (unset or empty: the user cancelled). The pick must
// be a server of the network (the browsing stand-in's tree, see
// platform/network_browse.h); it is returned as "\\NAME".
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ascii_name.h"
#include "platform/env_var.h"
#include "platform/network_browse.h"

namespace {

constexpr uint32_t kErrorBadNetPath = 53;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorCancelled = 1223;
constexpr size_t kPortion = 64;

// Searches the network below `parent` for the server "\\NAME".
bool FindServer(const orv::platform::NetResource* parent, const std::string& wanted, int depth,
                std::string* found) {
  if (depth > 8) return false;
  orv::platform::NetEnumeration* enumeration = nullptr;
  if (orv::platform::OpenNetEnumeration(parent, &enumeration) != 0) return false;
  bool hit = false;
  std::vector<orv::platform::NetResource> portion;
  while (!hit && orv::platform::ReadNetEnumeration(enumeration, kPortion, &portion) == 0) {
    for (const orv::platform::NetResource& resource : portion) {
      if (resource.display_type == orv::platform::kDisplayServer && orv::platform::AsciiSameName(resource.remote_name, wanted)) {
        *found = resource.remote_name;
        hit = true;
        break;
      }
      if (resource.display_type != orv::platform::kDisplayServer &&
          (resource.usage & orv::platform::kUsageContainer) != 0 &&
          FindServer(&resource, wanted, depth + 1, found)) {
        hit = true;
        break;
      }
    }
  }
  orv::platform::CloseNetEnumeration(enumeration);
  return hit;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t OrvBrowseComputer(void* owner, char* buffer,
                                                                             uint32_t size, uint32_t flags) {
  const auto pick = orv::platform::GetEnvironment("ORV_BROWSE_COMPUTER");
  if (!pick || pick->empty()) return kErrorCancelled;
  std::string name = *pick;
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  std::string found;
  if (!FindServer(nullptr, "\\\\" + name, 0, &found)) return kErrorBadNetPath;
  if (buffer == nullptr || found.size() + 1 > size) return kErrorInsufficientBuffer;
  std::memcpy(buffer, found.c_str(), found.size() + 1);
  return 0;
}
