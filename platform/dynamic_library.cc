/*
 * Wraps the dl* loader calls. Both loading routes end in LoadLibraryFrom, whose handle goes to
 * LibrarySymbol for lookups and finally to CloseLibrary.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/spawn.h"

namespace orv::platform {

void* LoadLibraryFrom(const std::string& directory, const std::string& file_name,
                      uint32_t* win32_error, std::string* why) {
  // A path with a '/' is never looked up along the search path.
  const std::string path = (directory.empty() ? std::string(".") : directory) + "/" + file_name;
  // RTLD_LOCAL keeps this library's symbols from resolving references in libraries loaded later.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  *win32_error = library == nullptr ? kWinModuleNotFound : 0;
  if (library == nullptr && why != nullptr) {
    // dlerror clears its message once read, so it is called a single time and the result kept.
    const char* said = ::dlerror();
    *why = said != nullptr ? said : "it cannot be loaded";
  }
  return library;
}

void* OpenOwnLibrary(const char* file_name) {
  if (file_name == nullptr || std::strchr(file_name, '/') != nullptr) return nullptr;
  std::string directory;
  if (!OwnProgramDirectory(&directory)) return nullptr;
  uint32_t error = 0;
  return LoadLibraryFrom(directory, file_name, &error);
}

void* LibrarySymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return ::dlsym(library, name);
}

void CloseLibrary(void* library) {
  if (library != nullptr) ::dlclose(library);
}

// The result is a base address, not a dlopen handle, so it must not be passed to LibrarySymbol or
// CloseLibrary.
void* ModuleHandleOf(const void* address) {
  Dl_info info = {};
  if (::dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace orv::platform
