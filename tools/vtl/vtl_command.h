// One command of the virtual tape library's operator (see vtl_command.cc
// for the words it takes): the words after the program name; the exit code
// of orvvtl.
#pragma once

#include <string>
#include <vector>

namespace orv::tools {

int RunVtlCommand(const std::vector<std::string>& words);

}  // namespace orv::tools
