// Network enumeration, stood in for by a tree read from a configuration
// file ($ORV_NETWORK_FILE). Without a file the network is empty.
//
// The file has one resource a line, "<kind> <name>", nested by indentation
// (two blanks a level); '#' starts a comment line. Kinds: "network" and
// "domain" (containers), "server", "share" (a disk share of the server it
// is nested under), "printer". Other kinds are skipped with what they hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::platform {

inline constexpr uint32_t kResourceTypeDisk = 1;
inline constexpr uint32_t kResourceTypePrint = 2;
inline constexpr uint32_t kDisplayGeneric = 0;
inline constexpr uint32_t kDisplayDomain = 1;
inline constexpr uint32_t kDisplayServer = 2;
inline constexpr uint32_t kDisplayShare = 3;
inline constexpr uint32_t kUsageConnectable = 1;
inline constexpr uint32_t kUsageContainer = 2;
inline constexpr uint32_t kNoMoreItems = 259;
inline constexpr uint32_t kWinNotContainer = 1207;

struct NetResource {
  uint32_t scope;
  uint32_t type;
  uint32_t display_type;
  uint32_t usage;
  std::string local_name;
  std::string remote_name;  // servers "\\NAME", shares "\\SERVER\SHARE"
  std::string comment;
  std::string provider;
};

struct NetEnumeration;

// Opens an enumeration of what lies under `parent` (null: the top of the
// network). 0 or a system error (1207 for a resource that holds nothing).
uint32_t OpenNetEnumeration(const NetResource* parent, NetEnumeration** out);
// Up to `most` next entries; kNoMoreItems at the end.
uint32_t ReadNetEnumeration(NetEnumeration* enumeration, size_t most,
                            std::vector<NetResource>* entries);
void CloseNetEnumeration(NetEnumeration* enumeration);

}  // namespace orv::platform
