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
#include <span>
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
// The file's text, read and refused as LoadTargetsConf reads it (not
// parsed); a missing file is an empty text with `exists` false.
bool ReadTargetsConfText(const std::string& installation, std::string* text, bool* exists,
                         std::string* error);

// The accepted logins follow the account they stand for when its password
// changes: every TSA of the file accepts the account with its new password,
// kept only in its 129-byte scrambled form. A change is made in two steps,
// so that the jobs' logins never fail between them: first the new password
// is accepted beside the old ones, then the account's old ones are dropped
// (or, when what the new password was for is given up, the file's earlier
// text comes back).
//
// The text with every TSA accepting `user` with the scrambled `password`:
// a login line of that account (platform::SameAccount) with that password
// stays; with another password it stays when `keep_others`, else it goes; a
// TSA without the account's login with that password gets one after its
// last login line (or its target line). Comments and other lines stay.
std::string TargetsConfWithLogin(std::string_view text, std::string_view user,
                                 std::span<const uint8_t, 129> password, bool keep_others);

// Replaces <installation>/targets.conf by `text`: written whole into a new
// file of this user with mode 0600 beside it, made exclusively under a name
// no one can foresee ("targets.conf.new" and random digits), then renamed
// over it. False with the reason.
bool ReplaceTargetsConfText(const std::string& installation, const std::string& text,
                            std::string* error);

// Names of TSAs, targets, resources and users compare without regard to
// (ASCII) case.
bool TsaSameName(std::string_view a, std::string_view b);

// The resource of a TSA by name, without regard to case; null when absent.
const TsaResource* FindTsaResource(const TsaDefinition& tsa, std::string_view name);

}  // namespace orv::platform
