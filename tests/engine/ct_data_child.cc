// Crash-test subject for data files: opens the file and runs one operation
// (see ct_data_ops.h). Run with ORV_FAILPOINT_WRITES=K it ends after its K-th
// engine write.
//
// usage: ct_data_child <file> <mode> <operation> [a] [b]
#include <cstdlib>

#include "tests/engine/ct_data_ops.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (argc < 4) return 2;
  if (CT_Init(3, 132, 4) != 0) return 3;
  uint16_t mode = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 0));
  if (CT_OpenFile(1, argv[1], mode) != 0) return 4;
  uint32_t a = argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)) : 0;
  uint32_t b = argc > 5 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0)) : 0;
  if (test::RunDataOp(argv[3], a, b) != 0) return 5;
  return CT_CloseFile(1) == 0 ? 0 : 6;
}
