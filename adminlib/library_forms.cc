/*
 * Converts time pairs to and from eight little-endian bytes, manages their storage, and gives
 * database keys a lower bound that is checked through the key's validity callback.
 */
#include "adminlib/library_forms.h"

#include <cstring>

#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {

void ORV_EncodeTimePair(const TimePair* pair, std::span<uint8_t, 8> out) {
  StoreLe32(out.data(), pair->value);
  StoreLe32(out.data() + 4, pair->packed);
}

void ORV_DecodeTimePair(std::span<const uint8_t, 8> in, TimePair* pair) {
  pair->value = LoadLe32(in.data());
  pair->packed = LoadLe32(in.data() + 4);
}

void ORV_ClearTimePair(TimePair* pair) { std::memset(pair, 0, sizeof(*pair)); }

// The value and the packed form of dt are stored independently; nothing here checks that they
// denote the same time.
PackedTimestamp ORV_SetTimePair(TimePair* pair, uint32_t value, const DateTime* dt) {
  pair->value = value;
  pair->packed = PTM_PackTimestamp(dt);
  return pair->packed;
}

TimePair* ORV_NewTimePair() {
  auto* pair = static_cast<TimePair*>(MEM_Alloc(sizeof(TimePair)));
  ORV_ClearTimePair(pair);
  return pair;
}

void ORV_DeleteTimePair(TimePair* pair) {
  if (pair == nullptr) return;
  ORV_ClearTimePair(pair);
  MEM_Free(pair);
}

bool DB_KeyAboveMinimum(const DBKEY* key) {
  // A key too short for a 16-bit number, or without a full stored minimum, counts as invalid.
  if (key->key_length < 2 || key->validity_arg_length < sizeof(int16_t)) return false;
  int16_t minimum;
  std::memcpy(&minimum, key->validity_arg, sizeof(minimum));
  // The key is big-endian but the minimum is in host order. The comparison is signed and strict:
  // with minimum 0, bytes 00 01 pass, while 00 00 and FF FF (-1) fail.
  return static_cast<int16_t>(LoadBe16(key->value)) > minimum;
}

void DB_SetKeyMinimum(DBKEY* key, int16_t minimum) {
  DB_SetKeyValidityArg(key, &minimum, sizeof(minimum));
  key->validity = DB_KeyAboveMinimum;
}

}  // namespace orv
