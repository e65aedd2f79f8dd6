// The key object, its validity rules, comparisons and dump.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {

namespace {

// Bytes in use in the value buffer: a key length of 10 gives 14 with duplicates and 10 without.
uint32_t ValueSize(const DBKEY* key) {
  return key->key_length + (key->allows_dups != 0 ? 4u : 0u);
}

struct RangeArg {
  int16_t low;
  int16_t high;
};

}  // namespace

// The buffer is sized here from key_length and allows_dups. Changing either field later would make
// ValueSize disagree with the memory allocated.
void DB_InitKey(DBKEY* key, Database* db, int16_t file_number, uint16_t key_length,
                bool write_zeros, bool allows_dups) {
  key->validity = DB_AlwaysValid;
  key->validity_arg = nullptr;
  key->validity_arg_length = 0;
  key->file_number = file_number;
  key->position = 0;
  key->key_length = key_length;
  key->in_index = 0;
  key->write_zeros = write_zeros ? 1 : 0;
  key->allows_dups = allows_dups ? 1 : 0;
  key->database = db;
  uint32_t size = ValueSize(key);
  key->value = static_cast<uint8_t*>(MEM_Alloc(std::max<uint32_t>(size, 1)));
  std::memset(key->value, 0, std::max<uint32_t>(size, 1));
}

DBKEY* DB_NewKey(Database* db, int16_t file_number, uint16_t key_length, bool write_zeros,
                 bool allows_dups) {
  auto* key = static_cast<DBKEY*>(MEM_Alloc(sizeof(DBKEY)));
  DB_InitKey(key, db, file_number, key_length, write_zeros, allows_dups);
  return key;
}

DBKEY* DB_CloneKey(const DBKEY* key) {
  DBKEY* clone = DB_NewKey(key->database, key->file_number, key->key_length,
                           key->write_zeros != 0, key->allows_dups != 0);
  // The position bytes of a duplicates key are not copied; they stay zero until
  // DB_AppendKeyPosition writes them from the position field.
  std::memcpy(clone->value, key->value, key->key_length);
  clone->position = key->position;
  clone->in_index = key->in_index;
  clone->validity = key->validity;
  // The clone gets its own copy of the argument, since DB_DestroyKey frees it for each key.
  DB_SetKeyValidityArg(clone, key->validity_arg, key->validity_arg_length);
  return clone;
}

void DB_DestroyKey(DBKEY* key) {
  MEM_Free(key->value);
  key->value = nullptr;
  MEM_Free(key->validity_arg);
  key->validity_arg = nullptr;
  key->validity_arg_length = 0;
}

void DB_FreeKey(DBKEY* key) {
  if (key == nullptr) return;
  DB_DestroyKey(key);
  MEM_Free(key);
}

// The old argument is freed before the new one is copied, so bytes must not point into the key's
// present argument. The rule function is left as it is; the callers here set it themselves.
void DB_SetKeyValidityArg(DBKEY* key, const void* bytes, uint16_t length) {
  MEM_Free(key->validity_arg);
  key->validity_arg = nullptr;
  key->validity_arg_length = 0;
  if (bytes == nullptr || length == 0) return;
  key->validity_arg = static_cast<uint8_t*>(MEM_Alloc(length));
  std::memcpy(key->validity_arg, bytes, length);
  key->validity_arg_length = length;
}

void DB_ClearKeyValidity(DBKEY* key) {
  DB_SetKeyValidityArg(key, nullptr, 0);
  key->validity = DB_AlwaysValid;
}

// The code is kept in machine order and compared with the number read from the value: code 0x0102
// accepts values that begin with the bytes 01 02.
void DB_SetKeyTypePrefix(DBKEY* key, uint16_t code) {
  DB_SetKeyValidityArg(key, &code, sizeof(code));
  key->validity = DB_HasTypePrefix;
}

void DB_SetKeyRange(DBKEY* key, int16_t low, int16_t high) {
  RangeArg range{low, high};
  DB_SetKeyValidityArg(key, &range, sizeof(range));
  key->validity = DB_InKeyRange;
}

bool DB_AlwaysValid(const DBKEY*) { return true; }

bool DB_HasTypePrefix(const DBKEY* key) {
  // A key or argument too short to judge is refused, which also keeps the two reads below in
  // bounds.
  if (key->key_length < 2 || key->validity_arg_length < sizeof(uint16_t)) return false;
  uint16_t code;
  std::memcpy(&code, key->validity_arg, sizeof(code));
  return LoadBe16(key->value) == code;
}

bool DB_InKeyRange(const DBKEY* key) {
  if (key->key_length < 2 || key->validity_arg_length < sizeof(RangeArg)) return false;
  RangeArg range;
  std::memcpy(&range, key->validity_arg, sizeof(range));
  // The cast makes the number signed: the bytes FF FE read as -2, which lies in a range of -5 to
  // 3.
  auto number = static_cast<int16_t>(LoadBe16(key->value));
  return number >= range.low && number <= range.high;
}

// in_index must be cleared with the value, or DB_AddKeyValue would skip the new value as already
// added.
void DB_FillKey(DBKEY* key, uint8_t byte) {
  std::memset(key->value, byte, ValueSize(key));
  key->in_index = 0;
}

// Position 258 is stored as 00 00 01 02. Keys without duplicates are left alone, so callers need
// not check the kind first.
void DB_AppendKeyPosition(DBKEY* key) {
  if (key->allows_dups != 0) StoreBe32(key->value + key->key_length, key->position);
}

int16_t DB_KeyFileNumber(const DBKEY* key) {
  return DB_EngineFileNumber(key->database, key->file_number);
}

// Only the bytes b uses are compared, so a may be longer; a longer b counts as different before
// memcmp could run past a's buffer.
int DB_KeysDiffer(const DBKEY* a, const DBKEY* b) {
  uint32_t size = ValueSize(b);
  if (size > ValueSize(a)) return 1;
  return std::memcmp(a->value, b->value, size) != 0 ? 1 : 0;
}

int DB_KeyIsEmpty(const DBKEY* key) {
  for (uint16_t i = 0; i < key->key_length; ++i) {
    if (key->value[i] != 0) return 0;
  }
  return 1;
}

void DB_ReverseBytes(void* bytes, uint32_t n) {
  auto* p = static_cast<uint8_t*>(bytes);
  // Swaps from both ends inwards, so 01 02 03 becomes 03 02 01 and the middle byte of an odd count
  // stays put.
  for (uint32_t i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
}

void DB_ReverseKeyBytes(DBKEY* key) { DB_ReverseBytes(key->value, key->key_length); }

int DB_PrintKeyTypeName(const DBKEY*, std::FILE* out) {
  std::fputs("DBKEY", out);
  return 0;
}

int DB_DumpKey(const DBKEY* key, std::FILE* out) {
  std::fputs("\n\nInstance :  ", out);
  DB_PrintKeyTypeName(key, out);
  std::fprintf(out, "\n  File Number   : %u", static_cast<unsigned>(key->file_number));
  // Printed as signed, so position 0xFFFFFFFF shows as -1.
  std::fprintf(out, "\n  Position      : %" PRId32, static_cast<int32_t>(key->position));
  std::fprintf(out, "\n  IsInDb        : %s", key->in_index != 0 ? "TRUE" : "FALSE");
  std::fprintf(out, "\n  Write Zeros   : %s", key->write_zeros != 0 ? "TRUE" : "FALSE");
  std::fprintf(out, "\n  AllowsDups    : %s", key->allows_dups != 0 ? "TRUE" : "FALSE");
  std::fputs("\n  Data          :", out);
  StatusExtraData data;
  STATUS_InitExtraData(&data, key->value, key->key_length);
  STATUS_PrintExtraData(&data, out);
  return 0;
}

}  // namespace orv
