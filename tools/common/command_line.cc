/*
 * Words an operator tool's refusal on standard error and returns the exit code; ending the program
 * is left to the caller.
 */
#include "tools/common/command_line.h"

#include <cstdio>

namespace orv::tools {

int RefuseCommandLine(const std::string& tool, const std::string& why, const char* usage) {
  std::fprintf(stderr, "%s: %s\n", tool.c_str(), why.c_str());
  std::fputs(usage, stderr);
  return 2;
}

std::string UnknownOption(const std::string& word) {
  return word + " is not an option (the options are listed below)";
}

}  // namespace orv::tools
