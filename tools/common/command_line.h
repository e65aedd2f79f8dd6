// How the operator tools refuse a command line: they name the word or the
// lack that made them refuse it, then show their usage.
#pragma once

#include <string>

namespace orv::tools {

// Prints "TOOL: WHY" and the usage on standard error; returns the exit code
// of a refused command line, 2.
int RefuseCommandLine(const std::string& tool, const std::string& why, const char* usage);

// The reason for a word that looks like an option and is none of the tool's.
std::string UnknownOption(const std::string& word);

}  // namespace orv::tools
