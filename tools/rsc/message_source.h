// The message source file (tools/rsc/messages.txt) read into resource
// records. The format is described at the top of that file.
//
// The reader is strict: the first line it cannot read exactly stops it with
// "<file>:<line>: <what is wrong>", so a typing error never becomes a wrong
// record in the installation's message file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::rsc {

// One record of the resource file and the source line it came from.
struct SourceRecord {
  uint16_t type;
  uint32_t id;
  std::vector<uint8_t> data;
  int line;
};

// Reads the whole source text. On success returns true with every record in
// the order of the lines; otherwise false with the message in *error.
bool ParseMessageSource(std::string_view text, std::string_view file_name,
                        std::vector<SourceRecord>* records, std::string* error);

}  // namespace orv::rsc
