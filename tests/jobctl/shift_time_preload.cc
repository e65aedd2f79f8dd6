// Preloaded into a program under test (LD_PRELOAD): the wall clock reads
// ORV_TEST_TIME_SHIFT seconds later than the machine's (read once), so a
// whole process can run on another night. With ORV_TEST_TIME_SHIFT_FILE the
// shift is instead the 64-bit number the file holds at its start, read at
// every reading of the clock: a test moves the clock of every process it
// started at once, while one of them holds at a pause point. The monotonic
// clock is left alone, so waits and time-outs keep their length.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

using ClockGetTime = int (*)(clockid_t, struct timespec*);

// The shift file mapped (the test stores into its own shared mapping of it),
// or null. The mapping starts a page, so the number is 8-byte aligned and
// read in one step.
const int64_t* SharedShift() {
  static const int64_t* const shared = []() -> const int64_t* {
    const char* file = std::getenv("ORV_TEST_TIME_SHIFT_FILE");
    if (file == nullptr) return nullptr;
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* mapped = ::mmap(nullptr, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    return mapped == MAP_FAILED ? nullptr : static_cast<const int64_t*>(mapped);
  }();
  return shared;
}

long Shift() {
  if (const int64_t* shared = SharedShift()) {
    return static_cast<long>(__atomic_load_n(shared, __ATOMIC_ACQUIRE));
  }
  static const long shift = [] {
    const char* text = std::getenv("ORV_TEST_TIME_SHIFT");
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
  }();
  return shift;
}

ClockGetTime Real() {
  static const auto real = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

}  // namespace

// The C library declares `now` never null (a null one fails with EFAULT
// before anything is written), so a call that succeeded filled it in.
extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  const int result = Real()(clock, now);
  if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    now->tv_sec += Shift();
  }
  return result;
}

extern "C" time_t time(time_t* out) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  if (out != nullptr) *out = now.tv_sec;
  return now.tv_sec;
}

// `tv` is declared never null, as for clock_gettime.
extern "C" int gettimeofday(struct timeval* tv, void*) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  tv->tv_sec = now.tv_sec;
  tv->tv_usec = now.tv_nsec / 1000;
  return 0;
}
