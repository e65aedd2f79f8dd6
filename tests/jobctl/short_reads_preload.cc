// Preloaded into the programs under test (LD_PRELOAD): regular files below
// the directory ORV_TEST_READS_BELOW are read as some FUSE and network file
// systems answer reads.
//   - ORV_TEST_READ_CAP=N: a read or pread gives at most N bytes, however
//     many were asked for and however far the file goes on;
//   - ORV_TEST_READ_EAGAIN=1: the first read of a descriptor opened
//     O_NONBLOCK fails with EAGAIN (the file system has nothing at hand yet).
// Sockets, pipes and files elsewhere are read as the system reads them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Read = ssize_t (*)(int, void*, size_t);
using Pread = ssize_t (*)(int, void*, size_t, off_t);
using Close = int (*)(int);

constexpr int kDescriptors = 4096;
// Descriptors whose EAGAIN was given, until they are closed.
std::atomic<bool> g_answered[kDescriptors];

const char* Below() {
  static const char* const below = std::getenv("ORV_TEST_READS_BELOW");
  return below;
}

size_t Cap() {
  static const size_t cap = [] {
    const char* text = std::getenv("ORV_TEST_READ_CAP");
    return text != nullptr ? static_cast<size_t>(std::strtoul(text, nullptr, 10)) : 0;
  }();
  return cap;
}

bool Eagain() {
  static const bool eagain = std::getenv("ORV_TEST_READ_EAGAIN") != nullptr;
  return eagain;
}

// Whether the descriptor is a regular file below the directory.
bool Affected(int fd) {
  const char* below = Below();
  if (below == nullptr || fd < 0) return false;
  const int saved = errno;
  struct stat st;
  bool affected = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    const size_t length = std::strlen(below);
    affected = n > 0 && static_cast<size_t>(n) > length && std::strncmp(path, below, length) == 0 &&
               path[length] == '/';
  }
  errno = saved;
  return affected;
}

// The count to ask of the real call, or 0 with errno set when the call is
// to fail without reading.
bool Shape(int fd, size_t* count) {
  if (*count == 0 || !Affected(fd)) return true;
  if (Eagain() && fd < kDescriptors && (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 &&
      !g_answered[fd].exchange(true)) {
    errno = EAGAIN;
    return false;
  }
  if (Cap() > 0 && *count > Cap()) *count = Cap();
  return true;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const Read real = Next<Read>("read");
  if (!Shape(fd, &count)) return -1;
  return real(fd, buffer, count);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static const Pread real = Next<Pread>("pread");
  if (!Shape(fd, &count)) return -1;
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static const Pread real = Next<Pread>("pread64");
  if (!Shape(fd, &count)) return -1;
  return real(fd, buffer, count, offset);
}

extern "C" int close(int fd) {
  static const Close real = Next<Close>("close");
  if (fd >= 0 && fd < kDescriptors) g_answered[fd].store(false);
  return real(fd);
}
