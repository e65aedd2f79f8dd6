// Reading the process environment.
//
// Settings that an installation may override (keys, directories) are read
// through here, so that the rest of the system never touches the environment
// directly.
#pragma once

#include <optional>
#include <string>

namespace orv::platform {

// The value of the environment variable, or none when it is not set.
std::optional<std::string> GetEnvironment(const char* name);

}  // namespace orv::platform
