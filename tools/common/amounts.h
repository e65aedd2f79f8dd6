// Counts and sizes in the operator tools' own lines, the same in every
// tool: exact numbers with their digits grouped by threes, a noun that
// follows the count, and beside a size of a mebibyte or more the same size
// rounded in MiB, GiB or TiB.
#pragma once

#include <cstdint>
#include <string>

namespace orv::tools {

// "1,234,567".
std::string GroupedDigits(uint64_t n);

// "1 data set", "2 data sets": the count grouped, then the noun that fits it.
std::string Counted(uint64_t n, const std::string& singular, const std::string& plural);

// "117,097 bytes", "1 byte", "11,957,437 bytes (11.4 MiB)".
std::string BytesText(uint64_t bytes);

}  // namespace orv::tools
