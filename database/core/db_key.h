// Keys: a record table's handle on one index member of the engine.
//
// A DBKEY holds one key value, the record position that goes with it and a
// validity rule that says which values belong to its table (several record
// types may share one index member; their values begin with a type code).
//
// Value layout: the key-length bytes the record type builds; in an index
// with duplicates the record position follows as 4 bytes, most significant
// first, so entries of one value lie in ascending order of position. Numeric
// key fields are stored most significant byte first (StoreBe16/StoreBe32 of
// runtime/byte_order.h, or DB_ReverseBytes of a field built in machine order)
// so that the engine's byte-wise comparison orders them numerically.
//
// The search functions fill the key's value and position from the index.
// Next and previous start from the value in the key, so a walk needs no
// position kept between calls and survives changes made between two steps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "runtime/status.h"

namespace orv {

struct Database;
struct DBKEY;

// Decides whether the key's current value belongs to the table.
using DbKeyValidity = bool (*)(const DBKEY* key);

struct DBKEY {
  DbKeyValidity validity;
  uint8_t* validity_arg;          // owned, or null
  uint16_t validity_arg_length;
  int16_t file_number;            // relative; also the key's number in DB_SelectKey
  uint8_t* value;                 // owned: key_length bytes (+4 with duplicates)
  uint32_t position;
  uint16_t key_length;            // at most 64
  uint32_t in_index;              // the value with this position is known to be in the index
  uint32_t write_zeros;           // clear: an all-zero value is never added
  uint32_t allows_dups;
  Database* database;
};

// A search function: DB_FindKey, DB_FirstKey, DB_NextKey, DB_LastKey, DB_PrevKey.
using DbKeySearch = Status (*)(DBKEY* key);

DBKEY* DB_NewKey(Database* db, int16_t file_number, uint16_t key_length, bool write_zeros,
                 bool allows_dups);
void DB_InitKey(DBKEY* key, Database* db, int16_t file_number, uint16_t key_length,
                bool write_zeros, bool allows_dups);
DBKEY* DB_CloneKey(const DBKEY* key);
void DB_DestroyKey(DBKEY* key);
void DB_FreeKey(DBKEY* key);  // null is ignored

struct DbKeyDeleter {
  void operator()(DBKEY* key) const { DB_FreeKey(key); }
};
using DbKeyPtr = std::unique_ptr<DBKEY, DbKeyDeleter>;

// Validity rules.
void DB_SetKeyValidityArg(DBKEY* key, const void* bytes, uint16_t length);
void DB_ClearKeyValidity(DBKEY* key);             // installs DB_AlwaysValid
void DB_SetKeyTypePrefix(DBKEY* key, uint16_t code);
void DB_SetKeyRange(DBKEY* key, int16_t low, int16_t high);
bool DB_AlwaysValid(const DBKEY* key);
// The value's first two bytes (most significant first) equal the code.
bool DB_HasTypePrefix(const DBKEY* key);
// The value's first two bytes (most significant first, signed) lie in [low, high].
bool DB_InKeyRange(const DBKEY* key);

// Fills the whole value buffer (position bytes too) and clears in-index.
void DB_FillKey(DBKEY* key, uint8_t byte);
// Writes the position, most significant byte first, after the value.
void DB_AppendKeyPosition(DBKEY* key);
// The engine file number of the key's index member.
int16_t DB_KeyFileNumber(const DBKEY* key);

// Searches. DB-1 when there is no such value; CT-n then DB-10 when the
// engine fails; DB-29 then DB-10 when the validity rule refuses an exact
// search's value. An exact search keeps the value on failure; a stepping
// search puts back the value it started from.
Status DB_FindKey(DBKEY* key);
Status DB_FirstKey(DBKEY* key);
Status DB_NextKey(DBKEY* key);
Status DB_LastKey(DBKEY* key);
Status DB_PrevKey(DBKEY* key);

// Adds the value with the key's position (DB-11 on failure; CT-2 first when
// a unique index already has the value). Nothing is done when the key is
// already in the index, or the value is all zero and write-zeros is clear.
Status DB_AddKeyValue(DBKEY* key);
// Removes the value (with the position for a duplicates key); DB-9 on failure.
Status DB_DeleteKeyValue(DBKEY* key);
// As DB_DeleteKeyValue, but a value that is not in the index is no error.
Status DB_DeleteKey(DBKEY* key);
// Whether the index holds the key's value for the key's own position: the
// entry of the value with that position (duplicates), or the value's entry
// leading to it. CT-n when the engine fails (*present false).
Status DB_HasOwnEntry(DBKEY* key, bool* present);

// 1 when the values differ over b's key length (+4 with duplicates).
int DB_KeysDiffer(const DBKEY* a, const DBKEY* b);
// 1 when the key-length bytes of the value are all zero.
int DB_KeyIsEmpty(const DBKEY* key);
void DB_ReverseBytes(void* bytes, uint32_t n);
void DB_ReverseKeyBytes(DBKEY* key);

// Dump of the key to a stream; both return 0.
int DB_DumpKey(const DBKEY* key, std::FILE* out);
int DB_PrintKeyTypeName(const DBKEY* key, std::FILE* out);

}  // namespace orv
