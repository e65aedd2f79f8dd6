// orvvtl: the operator of the virtual tape library (commands in
// vtl_command.cc).
#include <string>
#include <vector>

#include "tools/vtl/vtl_command.h"

int main(int argc, char** argv) {
  return orv::tools::RunVtlCommand(std::vector<std::string>(argv + 1, argv + argc));
}
