// Operation codes: the 16-bit code every job and volume operation carries,
// and its display name, a type-1 text of the message resource file.
#pragma once

#include <cstdint>
#include <string>

namespace orv {

// The job that is not to be run.
inline constexpr uint16_t kOpcodeHalt = 0xFFFF;
// Message identifier of every code the table does not name.
inline constexpr uint32_t kOpcodeUnknownMessage = 0x21001C;

// The message identifier of the code's display name.
uint32_t OPCODE_MessageId(uint16_t code);

// The display name: the type-1 text of the code's identifier, or, when the
// text is missing, "Unknown (Op Code = %d, Rsc Id = %d)".
std::string OPCODE_Name(uint16_t code);

}  // namespace orv
