// One command of the virtual tape library's operator (see vtl_command.cc
// for the words it takes): the words after the program name; the exit code
// of orvvtl.
#pragma once

#include <string>
#include <vector>

namespace orv::tools {

// Failures are printed with their texts from the process's current message
// table.
int RunVtlCommand(const std::vector<std::string>& words);

// The library directory the words name: --dir, else $ORV_VTL_DIR, else vtl.
std::string VtlCommandDirectory(const std::vector<std::string>& words);

}  // namespace orv::tools
