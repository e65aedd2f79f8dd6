// Message texts by resource type and identifier, from the process's current
// message table. Code that prints report lines, names or prompts asks here;
// the message-table module installs itself as the source. Without a source
// every lookup answers RSC-1 (0x150001, "%lu%hu": the id and the type).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/status.h"

namespace orv {

inline constexpr StatusCode kRscNotFound = 0x150001;

// Stores a new copy of the record's data in *data (MEM_Free it) and its
// length in *length; a status when the record cannot be had.
using MessageSource = Status (*)(uint16_t type, uint32_t id, void** data, uint32_t* length);

// Installs the source and returns the one before (null: no source).
MessageSource RSC_SetMessageSource(MessageSource source);

// One lookup through the current source.
Status RSC_GetData(uint16_t type, uint32_t id, void** data, uint32_t* length);

// A text record (stored with its terminator) as a string; nothing when the
// record cannot be had (the status is dropped, as most callers do).
std::optional<std::string> RSC_Text(uint16_t type, uint32_t id);

}  // namespace orv
