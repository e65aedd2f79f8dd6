// What orvqueue puts on the terminal from texts it does not control (command
// files, names of data sets, reports of jobctl and its workers): control
// characters and bytes that are not UTF-8 could move the cursor, recolour
// the screen or answer the terminal, so each shows as "\xNN" instead.
#pragma once

#include <string>
#include <string_view>

namespace orv::tools {

// `text` fit for the terminal: line ends and tabs are kept, every other
// control character, DEL and every byte outside a whole UTF-8 sequence is
// written "\xNN". With `rest` given, a UTF-8 sequence cut off at the end of
// `text` is not written but left in *rest, to be put before the next text.
std::string TerminalText(std::string_view text, std::string* rest = nullptr);

}  // namespace orv::tools
