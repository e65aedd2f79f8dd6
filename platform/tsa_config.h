// The target services of this computer: <installation>/targets.conf.
//
// A text file of lines "keyword arguments"; blank lines and lines starting
// with '#' are ignored. Keywords:
//   smdr NAME                  a storage-management data requester (the
//                              computer's name in the default installation)
//   tsa NAME                   starts a TSA ("<COMPUTER>.TSA" by default);
//                              the lines below belong to it:
//   target NAME                its target service's name (the computer's)
//   login USER HEX             an accepted login: the user and the 129-byte
//                              scrambled password as 258 hexadecimal digits
//   unsupported BACKUP RESTORE the unsupported-option bits (hexadecimal)
//   resource NAME: DIRECTORY   a resource: a name of at most 30 characters
//                              ending in ':' (no '/' or '\'), unique without
//                              regard to case, and the absolute host
//                              directory of its root (rest of the line)
// The file is refused unless it is a regular file owned by the user running
// the process with mode 0600: it holds logins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

inline constexpr size_t kTsaMaxResourceName = 30;
inline constexpr size_t kTsaMaxTsaName = 99;
inline constexpr size_t kTsaMaxTargetName = 48;
inline constexpr size_t kTsaMaxUserName = 255;
inline constexpr size_t kTsaScrambledSize = 129;

struct TsaLogin {
  std::string user;
  std::vector<uint8_t> scrambled;  // 129 bytes
};

struct TsaResource {
  std::string name;       // with its ':'
  std::string directory;  // host path of the root
};

struct TsaDefinition {
  std::string name;
  std::string target;
  std::vector<TsaLogin> logins;
  uint32_t unsupported_backup = 0;
  uint32_t unsupported_restore = 0;
  std::vector<TsaResource> resources;
};

struct TsaConfig {
  std::vector<std::string> smdrs;
  std::vector<TsaDefinition> tsas;
};

// Parses the text; false with a message naming the line on a fault.
bool ParseTargetsConf(std::string_view text, TsaConfig* config, std::string* error);

// Reads and parses <installation>/targets.conf. A missing file is an empty
// configuration; a file of another owner, another mode than 0600, or not a
// regular file is refused (false, with the reason).
bool LoadTargetsConf(const std::string& installation, TsaConfig* config, std::string* error);

// The resource of a TSA by name, without regard to case; null when absent.
const TsaResource* FindTsaResource(const TsaDefinition& tsa, std::string_view name);

}  // namespace orv::platform
