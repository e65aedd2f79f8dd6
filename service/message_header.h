// The header of every channel message.
//
// JobMessageHeader, 22 bytes: u16 version (always 1) at 0, the sender's
// 12-byte OperationId at 2, u32 message type at 14, 4 reserved zero bytes at
// 18. Integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "foundation/operation_id.h"
#include "runtime/byte_order.h"

namespace orv {

inline constexpr uint16_t kMessageVersion = 1;
inline constexpr uint16_t kMessageHeaderSize = 22;

struct JobMessageHeader {
  uint8_t version[2];
  uint8_t operation_id[12];
  uint8_t type[4];
  uint8_t reserved[4];
};
static_assert(std::is_trivially_copyable_v<JobMessageHeader>);
static_assert(sizeof(JobMessageHeader) == kMessageHeaderSize);
static_assert(offsetof(JobMessageHeader, version) == 0);
static_assert(offsetof(JobMessageHeader, operation_id) == 2);
static_assert(offsetof(JobMessageHeader, type) == 14);
static_assert(offsetof(JobMessageHeader, reserved) == 18);

// Writes a header (version 1) into the first 22 bytes of `message`; a null
// identifier leaves its bytes zero.
void MSG_WriteHeader(uint8_t* message, uint32_t type, const OperationId* id);

inline uint16_t MSG_Version(const uint8_t* message) { return LoadLe16(message); }
inline uint32_t MSG_Type(const uint8_t* message) { return LoadLe32(message + 14); }

}  // namespace orv
