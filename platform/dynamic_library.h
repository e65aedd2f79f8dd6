// Shared libraries of the system, loaded by name from the running program's
// own directory only (never along a search path), and their entry points.
#pragma once

#include <string>

namespace orv::platform {

// Opens `file_name` (a plain name) in the program's directory; null when it
// is absent or cannot be loaded.
void* OpenOwnLibrary(const char* file_name);
// The entry point, or null.
void* LibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace orv::platform
