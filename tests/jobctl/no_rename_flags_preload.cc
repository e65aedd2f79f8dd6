// Preloaded into a program under test (LD_PRELOAD): renameat2 with
// RENAME_EXCHANGE or RENAME_NOREPLACE fails with EINVAL for names in the
// tree under the host directory ORV_TEST_NO_RENAME_FLAGS (as its real path
// reads), as on a file system that offers neither (a FUSE file system whose
// server has no such rename, say). Every other rename goes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using RenameAt2 = int (*)(int, const char*, int, const char*, unsigned int);

RenameAt2 Real() {
  static const auto real = reinterpret_cast<RenameAt2>(dlsym(RTLD_NEXT, "renameat2"));
  return real;
}

// The host path of `name` taken relative to `dir`.
std::string PathOf(int dir, const char* name) {
  if (name[0] == '/') return name;
  char base[PATH_MAX] = {};
  if (dir == AT_FDCWD) {
    if (::getcwd(base, sizeof base) == nullptr) return "";
  } else {
    const std::string self = "/proc/self/fd/" + std::to_string(dir);
    if (::readlink(self.c_str(), base, sizeof base - 1) <= 0) return "";
  }
  return std::string(base) + "/" + name;
}

bool InTheTree(const std::string& path) {
  const char* tree = std::getenv("ORV_TEST_NO_RENAME_FLAGS");
  if (tree == nullptr || tree[0] == '\0') return false;
  const size_t n = std::strlen(tree);
  return path.compare(0, n, tree) == 0 && (path.size() == n || path[n] == '/');
}

}  // namespace

extern "C" int renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name,
                         unsigned int flags) {
  if ((flags & (RENAME_EXCHANGE | RENAME_NOREPLACE)) != 0 && old_name != nullptr &&
      InTheTree(PathOf(old_dir, old_name))) {
    errno = EINVAL;
    return -1;
  }
  return Real()(old_dir, old_name, new_dir, new_name, flags);
}
