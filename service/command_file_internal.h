// Pieces of the command-file module shared by its files.
#pragma once

#include "service/command_file.h"

namespace orv::cmd_internal {

// Reads a command file and hands each line to CMD_ParseArgument; the first
// refusal ends the reading with CMD-19 chained behind it.
Status ReadCommandFile(JobCommandFile* file, const char* name);

// True when the selection path ends in a date range "{...}": the last '{'
// is followed by no '.', the text ends in '}' and the range is longer than
// 3 characters.
bool HasDateRange(std::string_view path);

}  // namespace orv::cmd_internal
