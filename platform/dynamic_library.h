// Shared libraries of the system loaded by name at run time.
//
// A library is loaded from a directory the caller names (a program's own
// directory), never along the library search path, and every symbol is
// resolved at load time, so a broken library fails at once rather than at
// its first call.
#pragma once

#include <cstdint>
#include <string>

namespace orv::platform {

// Win32 numbers of a missing library and a missing name in it.
inline constexpr uint32_t kWinModuleNotFound = 126;
inline constexpr uint32_t kWinProcNotFound = 127;

// Loads `directory`/`file_name` (RTLD_NOW). Null with *win32_error 126 when
// it cannot be loaded, and then `why` (when given) says why, as the loader
// does.
void* LoadLibraryFrom(const std::string& directory, const std::string& file_name,
                      uint32_t* win32_error, std::string* why = nullptr);

// Opens `file_name` (a plain name) in the running program's own directory;
// null when it is absent or cannot be loaded.
void* OpenOwnLibrary(const char* file_name);

// The address of the name in the library; null when it has no such name.
void* LibrarySymbol(void* library, const char* name);

// Unloads a library from LoadLibraryFrom (null is ignored).
void CloseLibrary(void* library);

// The load address of the module (program or library) holding `address`:
// the module's handle.
void* ModuleHandleOf(const void* address);

}  // namespace orv::platform
