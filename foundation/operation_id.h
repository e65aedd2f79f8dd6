// Operation identifiers.
//
// An OperationId names one run of a job and, through its sequence byte, one
// worker of it: the job's number, the moment the job was queued in the
// MS-DOS packed date and time form, and the sequence (0 for the job
// controller). Its 12 bytes travel in every channel message header; its
// 24-character text "NNNNNN:MMDDYY:hhmmss:SSS" travels on the command lines
// of the console programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "foundation/date_time.h"
#include "runtime/status.h"

namespace orv {

struct OperationId {
  uint32_t number;   // the job's number
  uint32_t moment;   // MS-DOS packed date and time the job was queued; 0 before 1980
  uint8_t sequence;  // 0 for the job controller, the worker's number for a worker
  uint8_t zero[3];
};
static_assert(std::is_trivially_copyable_v<OperationId>);
static_assert(sizeof(OperationId) == 12);
static_assert(offsetof(OperationId, number) == 0);
static_assert(offsetof(OperationId, moment) == 4);
static_assert(offsetof(OperationId, sequence) == 8);
static_assert(offsetof(OperationId, zero) == 9);

inline constexpr size_t kOperationIdSize = 12;
// Text lengths without the terminator; buffers need one byte more.
inline constexpr size_t kOperationIdTextLength = 24;
inline constexpr size_t kOperationIdBaseLength = 20;
// The text has room for six digits of the number; larger numbers are refused.
inline constexpr uint32_t kOperationIdMaxNumber = 999999;

// Status codes of module ORV, each with "%s" and the offending text.
inline constexpr StatusCode kOrvTextLength = MakeStatusCode(kModuleOrv, 1);   // not 24 characters
inline constexpr StatusCode kOrvMalformedText = MakeStatusCode(kModuleOrv, 2); // follows 3, 4, 5
inline constexpr StatusCode kOrvWrongLength = MakeStatusCode(kModuleOrv, 3);
inline constexpr StatusCode kOrvWrongCharacters = MakeStatusCode(kModuleOrv, 4);
inline constexpr StatusCode kOrvMissingSeparators = MakeStatusCode(kModuleOrv, 5);

// Both set all 12 bytes to zero.
void ORV_InitOperationId(OperationId* id);
void ORV_ClearOperationId(OperationId* id);
// A new zeroed identifier (MEM_Alloc); give it back with ORV_DeleteOperationId.
[[nodiscard]] OperationId* ORV_NewOperationId();
void ORV_DeleteOperationId(OperationId* id);

// The wire form: number and moment little-endian, sequence, three zero bytes.
void ORV_EncodeOperationId(const OperationId* id, std::span<uint8_t, kOperationIdSize> bytes);
// Reads the wire form; the three reserved bytes are taken as zero.
void ORV_DecodeOperationId(OperationId* id, std::span<const uint8_t, kOperationIdSize> bytes);

// Writes the 24-character text into `buffer` (kOperationIdTextLength + 1
// bytes) and returns it. A number above kOperationIdMaxNumber has no text:
// the buffer then holds an empty text.
char* ORV_FormatOperationId(const OperationId* id, char* buffer);
// Writes the first 20 characters "NNNNNN:MMDDYY:hhmmss" into `buffer`
// (kOperationIdBaseLength + 1 bytes); empty for a number that does not fit.
void ORV_FormatOperationIdBase(const OperationId* id, char* buffer);

// Reads a 24-character text; the caller's text is left as it is. The
// identifier is changed only on success.
Status ORV_ParseOperationId(OperationId* id, std::string_view text);
// Reads number and moment from the 20-character base text; the sequence is
// left as it is. The identifier is changed only on success.
Status ORV_ParseOperationIdText(OperationId* id, std::string_view text);

// A new DateTime of the identifier's moment; the caller deletes it with
// PTM_DeleteDateTime.
[[nodiscard]] DateTime* ORV_OperationIdDateTime(const OperationId* id);

}  // namespace orv
