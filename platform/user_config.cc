/*
 * Works out where a user's configuration lies from environment variables and makes such
 * directories. RegistryRoot and NetworkFile try their own variable first and then build on
 * UserConfigDirectory, whose empty answer they pass on.
 */
#include "platform/user_config.h"

#include <sys/stat.h>

#include <cerrno>

#include <optional>

#include "platform/env_var.h"

namespace orv::platform {

std::string UserConfigDirectory() {
  std::optional<std::string> xdg = GetEnvironment("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg + "/kestrali";
  std::optional<std::string> home = GetEnvironment("HOME");
  if (home && !home->empty() && (*home)[0] == '/') return *home + "/.config/kestrali";
  return std::string();
}

bool MakeUserDirectory(const std::string& host_directory) {
  if (host_directory.empty() || host_directory[0] != '/') return false;
  // For "/a/b" this makes "/a" at 2 and "/a/b" at 4; starting at 1 skips the root.
  for (size_t at = 1; at <= host_directory.size(); ++at) {
    if (at != host_directory.size() && host_directory[at] != '/') continue;
    const std::string part = host_directory.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST may also stand for a plain file, so the last word is with stat.
  struct stat st;
  return stat(host_directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RegistryRoot() {
  std::optional<std::string> root = GetEnvironment("ORV_REGISTRY");
  if (root && !root->empty()) return *root;
  const std::string config = UserConfigDirectory();
  return config.empty() ? std::string() : config + "/registry";
}

std::string NetworkFile() {
  // A variable set to empty is answered as it is, which means no file.
  if (std::optional<std::string> file = GetEnvironment("ORV_NETWORK_FILE")) return *file;
  const std::string config = UserConfigDirectory();
  if (config.empty()) return std::string();
  const std::string file = config + "/network";
  struct stat st;
  return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? file : std::string();
}

}  // namespace orv::platform
