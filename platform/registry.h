// Read-only registry, kept as a directory tree.
//
// The local-machine values of a computer live under
//   $ORV_REGISTRY/<computer>/HKLM/<key, '\' written as '/'>/<value name>
// (root: $ORV_REGISTRY, else the user's own, see user_config.h). A value file holds the value's data
// as it is; multi-strings are NUL-separated. A computer without a directory
// cannot be reached. Names that would lead outside the tree (empty, "." or
// ".." components, '/' or NUL inside a name) are refused as not found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

enum class RegistryResult { kOk, kNoConnection, kNoKey, kNoValue };

// Reads the data of a value of the computer's local-machine registry into
// `data` (only on kOk).
RegistryResult ReadRegistryValue(std::string_view computer, std::string_view key,
                                 std::string_view value, std::string* data);

// The value names of a key of the computer's local-machine registry, in
// name order (only on kOk).
RegistryResult ListRegistryValues(std::string_view computer, std::string_view key,
                                  std::vector<std::string>* names);

}  // namespace orv::platform
