/*
 * Chooses the registry's host directory, an absolute ORV_PROFILE_DIR before the user's
 * configuration directory, and turns it into a system name once MakeUserDirectory succeeds;
 * otherwise the result is empty.
 */
#include "adminlib/registry_place.h"

#include <optional>

#include "platform/env_var.h"
#include "platform/host_path.h"
#include "platform/user_config.h"

namespace orv {

std::string INSTREG_HostDirectory() {
  std::optional<std::string> profile = platform::GetEnvironment("ORV_PROFILE_DIR");
  if (profile && !profile->empty() && (*profile)[0] == '/') return *profile;
  return platform::UserConfigDirectory();
}

std::string INSTREG_SystemDirectory() {
  const std::string directory = INSTREG_HostDirectory();
  if (directory.empty() || !platform::MakeUserDirectory(directory)) return std::string();
  return platform::OwnDirectoryToSystem("REGISTRY", directory);
}

}  // namespace orv
