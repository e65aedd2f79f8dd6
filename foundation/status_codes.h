// Status codes as text, and the message definitions of a status.
//
// A status code is module number << 16 | error number, and it is at the same
// time the identifier of the status's message texts. The module number picks
// a short tag from a fixed table, so the code 0x170009 prints as "AP-9".
// Codes of a foreign code space carry the foreign code as a whole and print
// as the space's name and the code in hexadecimal.
//
// A status's definitions are its message header (which title, text and
// recommendation describe it) and its severity class (how it is reported).
// They come from the message resources, falling back to the module's default
// header and then to the built-in defaults, so a status always has both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/status.h"

namespace orv {

// Number of module tags; module numbers run from 0 to kModuleTagCount - 1.
inline constexpr uint16_t kModuleTagCount = 137;
// Room for any code text with its terminator.
inline constexpr size_t kCodeTextSize = 32;

// Resource types of the per-status records (the code space is added).
inline constexpr uint16_t kResourceText = 1;
inline constexpr uint16_t kResourceSeverityClass = 8;
inline constexpr uint16_t kResourceMessageHeader = 16;
inline constexpr uint16_t kResourceClassName = 32;
inline constexpr uint16_t kResourceTitle = 32;
inline constexpr uint16_t kResourceMessage = 48;
inline constexpr uint16_t kResourceRecommendation = 64;
inline constexpr uint16_t kResourceAlternateMessage = 112;

// Stored sizes of the two definition records (little-endian u32 words).
inline constexpr uint32_t kMessageHeaderRecordSize = 16;
inline constexpr uint32_t kSeverityClassRecordSize = 20;

// The module's tag ("" for module 0), or an empty view from 137 on.
std::string_view EH_ModuleTagText(uint32_t module);

// Copies the module's tag into `buffer` (`size` bytes, cut to fit); false,
// with an empty buffer, for module numbers from 137 on.
bool EH_ModuleTag(uint16_t module, char* buffer, size_t size);

// The code of a status of the given code space as text into `buffer` (at
// most `size` bytes, kCodeTextSize always suffices). Returns the buffer.
char* EH_CodeTextOf(uint32_t code, uint32_t code_space, char* buffer, size_t size);

// The status's code as text. Returns the buffer.
char* EH_CodeText(const StatusObject* status, char* buffer, size_t size);

// Loads the status's message header and severity class from the message
// resources (once: nothing happens when it already has a header). This is
// the loader that EH_LoadDefinitions uses unless a test installs another.
void EH_LoadDefinitionsFromResources(StatusObject* status);

// Resource type of a per-status record for the status's code space: `base`
// plus the space; 0 when that does not fit a resource type.
uint16_t EH_ResourceType(uint16_t base, uint32_t code_space);

}  // namespace orv
