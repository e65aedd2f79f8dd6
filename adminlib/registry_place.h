// Where the installation registry lies: in the user's own configuration,
// $ORV_PROFILE_DIR when it is set (beside the profile), else the user's
// configuration directory of the platform layer (platform/user_config.h).
// The administration program and orvinst, which registers the
// installations it makes, find it in the same place.
#pragma once

#include <string>

namespace orv {

// The host directory; empty when none can be named.
std::string INSTREG_HostDirectory();

// The directory as the registry database is opened over it, in the system's
// notation (reached whatever ORV_DRIVES says); made (0700) when missing.
// Empty when it cannot be named or made.
std::string INSTREG_SystemDirectory();

}  // namespace orv
