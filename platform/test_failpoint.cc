#include "platform/test_failpoint.h"

#include <signal.h>
#include <unistd.h>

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

void FailpointLoad() { (void)Loaded(); }

void FailpointReach(std::string_view name) {
  const Point& point = Loaded();
  if (point.name.empty() || point.name != name) return;
  if (g_passes.fetch_add(1) + 1 != point.pass) return;
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached
}

}  // namespace orv::platform
