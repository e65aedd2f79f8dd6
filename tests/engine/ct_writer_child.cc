// Crash-test subject: inserts keys first..last (2-byte big-endian numbers
// padded with zeros to the key length, record position 10 x n + 7) into an
// existing index and exits 0. Run with ORV_FAILPOINT_WRITES=K it ends after
// its K-th engine write instead.
//
// With a signal path S it waits for the file S.go before its first key and
// for S.half once half of its keys are in, so that a reader is sure to walk
// while it writes (exit 7 when a signal does not come within a minute).
//
// usage: ct_writer_child <index file> <key length> <first> <last> [step [S]]
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_engine.h"
#include "platform/clock.h"

namespace {

bool AwaitSignal(const std::string& path) {
  orv::platform::Clock& clock = orv::platform::CurrentClock();
  const uint64_t limit = clock.MonotonicMillis() + 60'000;
  while (!std::filesystem::exists(path)) {
    if (clock.MonotonicMillis() > limit) return false;
    clock.SleepMillis(1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv;
  if (argc < 5 || argc > 7) return 2;
  uint16_t key_length = static_cast<uint16_t>(std::atoi(argv[2]));
  long first = std::atol(argv[3]);
  long last = std::atol(argv[4]);
  long step = argc >= 6 ? std::atol(argv[5]) : 1;
  if (step < 1) return 2;
  const std::string signal = argc == 7 ? argv[6] : "";
  const long half = first + (last - first) / step / 2 * step;
  if (CT_Init(3, 132, 4) != 0) return 3;
  if (CT_OpenFile(1, argv[1], 0x102) != 0) return 4;
  std::vector<uint8_t> key(key_length, 0);
  if (!signal.empty() && !AwaitSignal(signal + ".go")) return 7;
  for (long n = first; n <= last; n += step) {
    if (!signal.empty() && n == half && !AwaitSignal(signal + ".half")) return 7;
    key[0] = static_cast<uint8_t>(n >> 8);
    key[1] = static_cast<uint8_t>(n);
    if (CT_AddKey(1, key.data(), static_cast<uint32_t>(10 * n + 7)) != 0) return 5;
  }
  return CT_CloseFile(1) == 0 ? 0 : 6;
}
