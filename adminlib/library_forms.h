// Small forms of the administration program: the time pair kept by the
// job-queue entries, and the key validity test of the name-entry table.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "adminlib/packed_time.h"
#include "database/core/db_key.h"
#include "foundation/date_time.h"

namespace orv {

// A value and the PackedTimestamp of its moment; an empty pair is all zero.
struct TimePair {
  uint32_t value;
  PackedTimestamp packed;
};
static_assert(sizeof(TimePair) == 8);
static_assert(offsetof(TimePair, value) == 0);
static_assert(offsetof(TimePair, packed) == 4);
static_assert(std::is_trivially_copyable_v<TimePair>);

// The 8 stored bytes, little-endian.
void ORV_EncodeTimePair(const TimePair* pair, std::span<uint8_t, 8> out);
void ORV_DecodeTimePair(std::span<const uint8_t, 8> in, TimePair* pair);

void ORV_ClearTimePair(TimePair* pair);
// Stores the value and the packed form of the date-time; returns the packed value.
PackedTimestamp ORV_SetTimePair(TimePair* pair, uint32_t value, const DateTime* dt);
// A cleared pair (MEM_Alloc); give it back with ORV_DeleteTimePair.
[[nodiscard]] TimePair* ORV_NewTimePair();
void ORV_DeleteTimePair(TimePair* pair);

// The key is valid while its first two value bytes, read most significant
// first as a signed number, are greater than the key's minimum.
bool DB_KeyAboveMinimum(const DBKEY* key);
// Installs DB_KeyAboveMinimum with the minimum.
void DB_SetKeyMinimum(DBKEY* key, int16_t minimum);

}  // namespace orv
