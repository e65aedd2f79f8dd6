/*
 * Reads 64 bits from the kernel with getrandom and turns them into text for a file name.
 */
#include "platform/unpredictable_name.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

namespace orv::platform {

std::string UnpredictableSuffix() {
  uint64_t bits = 0;
  size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&bits);
  // A short read or EINTR goes round again for the missing bytes.
  while (got < sizeof bits) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bits - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel source (never on the systems served): the library's.
      std::random_device device;
      bits = (static_cast<uint64_t>(device()) << 32) ^ device();
      break;
    }
  }
  char text[17];
  // Zero padding keeps 16 digits: 0x2A becomes 000000000000002a.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

}  // namespace orv::platform
