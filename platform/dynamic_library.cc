#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/spawn.h"

namespace orv::platform {

void* OpenOwnLibrary(const char* file_name) {
  if (file_name == nullptr || std::strchr(file_name, '/') != nullptr) return nullptr;
  std::string directory;
  if (!OwnProgramDirectory(&directory)) return nullptr;
  // A path with a slash keeps dlopen off the library search path.
  const std::string path = directory + "/" + file_name;
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LibrarySymbol(void* library, const char* name) {
  return library != nullptr ? ::dlsym(library, name) : nullptr;
}

void CloseLibrary(void* library) {
  if (library != nullptr) ::dlclose(library);
}

}  // namespace orv::platform
