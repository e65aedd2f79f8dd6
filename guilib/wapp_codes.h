// Status codes of the windowed application (module WAPP).
#pragma once

#include "runtime/status.h"

namespace orv {

inline constexpr uint32_t kModuleWapp = 0x69;
inline constexpr StatusCode kWappSettingsNotSaved = MakeStatusCode(kModuleWapp, 1);   // WAPP-1
inline constexpr StatusCode kWappNoHelpFileName = MakeStatusCode(kModuleWapp, 11);    // WAPP-11 "%lu"
// The account that reaches the installation's server is not one of its
// administrators.
inline constexpr StatusCode kWappNotAdministrator = MakeStatusCode(kModuleWapp, 13);  // WAPP-13
inline constexpr StatusCode kWappAlreadyRunning = MakeStatusCode(kModuleWapp, 14);    // WAPP-14
// The program's own resource file (its windows, menus and texts) is not
// beside it, or cannot be read.
inline constexpr StatusCode kWappNoOwnResources = MakeStatusCode(kModuleWapp, 15);    // WAPP-15 "%s%s"
inline constexpr StatusCode kWappOwnResourcesUnread = MakeStatusCode(kModuleWapp, 16);  // WAPP-16 "%s%s"

}  // namespace orv
