// The name of this computer.
#pragma once

#include <string>

namespace orv::platform {

// ORV_COMPUTERNAME when set and not empty, else the first label of the host
// name; upper-cased (ASCII) and cut to at most 15 characters.
std::string ComputerName();

}  // namespace orv::platform
