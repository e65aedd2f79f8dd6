/*
 * Turns two environment variables into points at which a test can kill or hold the program. The
 * kill setting is parsed once into a static and compared with the name at each pass, and a shared
 * atomic counter picks the pass that ends the process. The pause is a handshake over two FIFOs,
 * whose blocking opens and reads hold the thread until the test has played its part.
 */
#include "platform/test_failpoint.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdlib>
#include <string>

namespace orv::platform {
namespace {

struct Point {
  std::string name;  // empty: none
  uint64_t pass = 1;
};

const Point& Loaded() {
  static const Point point = [] {
    Point p;
    const char* text = std::getenv("ORV_TEST_FAILPOINT");
    if (text == nullptr) return p;
    std::string value = text;
    // The last colon splits off the count, so a name may hold colons itself: "a:b:3" gives the
    // name "a:b" and pass 3.
    const size_t colon = value.rfind(':');
    if (colon != std::string::npos) {
      char* end = nullptr;
      const unsigned long long k = std::strtoull(value.c_str() + colon + 1, &end, 10);
      if (end == nullptr || *end != '\0' || k == 0) return p;  // not understood: none
      p.pass = k;
      value.resize(colon);
    }
    p.name = value;
    return p;
  }();
  return point;
}

std::atomic<uint64_t> g_passes{0};

}  // namespace

namespace detail {
extern const bool g_pauses_armed = std::getenv("ORV_TEST_PAUSE_DIR") != nullptr;
}  // namespace detail

void FailpointLoad() { (void)Loaded(); }

void FailpointReach(std::string_view name) {
  const Point& point = Loaded();
  if (point.name.empty() || point.name != name) return;
  // fetch_add returns the old value, hence the + 1. With pass 3 the calls get 1, 2 and 3, and the
  // third one kills.
  if (g_passes.fetch_add(1) + 1 != point.pass) return;
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached
}

void FailpointPause(std::string_view point, std::string_view subject) {
  static const std::string directory = [] {
    const char* text = std::getenv("ORV_TEST_PAUSE_DIR");
    return std::string(text != nullptr ? text : "");
  }();
  if (directory.empty()) return;
  const std::string base = directory + "/" + std::string(point) + std::string(subject);
  struct stat st;
  if (::stat((base + ".reached").c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // Each open waits for the test's end of the FIFO.
  int fd = ::open((base + ".reached").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const char byte = 1;
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
  fd = ::open((base + ".go").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char sink[16];
  for (;;) {
    const ssize_t n = ::read(fd, sink, sizeof sink);
    // What arrives is thrown away; the release is the end of file, which read reports as 0.
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(fd);
}

std::string_view FailpointProgramName() { return program_invocation_short_name; }

void FailpointPauseNumbered(std::string_view point, uint64_t number) {
  FailpointPause(point, std::to_string(number));
}

}  // namespace orv::platform
