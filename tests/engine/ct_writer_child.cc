// Crash-test subject: inserts keys first..last (2-byte big-endian numbers
// padded with zeros to the key length, record position 10 x n + 7) into an
// existing index and exits 0. Run with ORV_FAILPOINT_WRITES=K it ends after
// its K-th engine write instead.
//
// usage: ct_writer_child <index file> <key length> <first> <last> [step]
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_engine.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (argc != 5 && argc != 6) return 2;
  uint16_t key_length = static_cast<uint16_t>(std::atoi(argv[2]));
  long first = std::atol(argv[3]);
  long last = std::atol(argv[4]);
  long step = argc == 6 ? std::atol(argv[5]) : 1;
  if (step < 1) return 2;
  if (CT_Init(3, 132, 4) != 0) return 3;
  if (CT_OpenFile(1, argv[1], 0x102) != 0) return 4;
  std::vector<uint8_t> key(key_length, 0);
  for (long n = first; n <= last; n += step) {
    key[0] = static_cast<uint8_t>(n >> 8);
    key[1] = static_cast<uint8_t>(n);
    if (CT_AddKey(1, key.data(), static_cast<uint32_t>(10 * n + 7)) != 0) return 5;
  }
  return CT_CloseFile(1) == 0 ? 0 : 6;
}
