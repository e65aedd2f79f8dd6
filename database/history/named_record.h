// Named records: records found by their name rather than by a number.
//
// Every named record lives in a slot of a very large open-addressed hash
// table. Its name index is that slot, computed from the name by a fixed hash
// and probe sequence, and it is part of the record's unique key; so a lookup
// builds the key from the slot (and, for names below a directory, the
// directory's path index) and searches exactly, probing on while the slot
// holds a record of another name. The stored name indexes depend on this
// arithmetic bit for bit; it must never change.
//
// A slot whose record is marked unused is free: the record stays in its data
// file, keeping its name, so that probe sequences running through it are not
// cut. A record marked rehashed has been passed by an insertion's probe
// sequence on its way to a later slot. Every named table carries a filter of
// priority 10 that hides unused records from searches and walks.
//
// Record types that are named extend the five record operations with eight
// more (DbNamedRecordMethods); the table's `methods` points at the `base`
// member of such a table.
#pragma once

#include <cstdint>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct DbCheck;

// Longest name text of any named type (path texts) and of the other types.
inline constexpr uint32_t kDbMaxNamedTextLength = 1024;
inline constexpr uint32_t kDbMaxPlainNameLength = 256;
// Size of a buffer that takes any name with its terminator.
inline constexpr uint32_t kDbNameBufferSize = kDbMaxNamedTextLength + 1;

// Hash parameters shared by every named type: the largest prime below 2^32.
inline constexpr uint32_t kDbHashTableSize = 4294967291u;  // 0xFFFFFFFB
inline constexpr uint32_t kDbHashSeed = 0;

// Priority of the filter that hides unused records.
inline constexpr uint8_t kDbSkipUnusedPriority = 10;

// The operations of a named record type: the five of every type, then eight.
struct DbNamedRecordMethods {
  DbRecordMethods base;
  // 6: copies the working record's name (at most kDbMaxNamedTextLength
  // characters for paths, kDbMaxPlainNameLength for others) into `buffer`
  // (kDbNameBufferSize bytes) and normalises its case in place.
  void (*get_name)(DbTable* table, char* buffer);
  // 7: the name text inside the working record's buffer.
  char* (*name_text)(DbTable* table);
  uint32_t (*get_name_index)(DbTable* table);             // 8
  void (*set_name_index)(DbTable* table, uint32_t index);  // 9
  bool (*is_unused)(DbTable* table);                       // 10
  void (*set_unused)(DbTable* table, bool unused);         // 11
  bool (*is_rehashed)(DbTable* table);                     // 12
  void (*set_rehashed)(DbTable* table, bool rehashed);     // 13
};
static_assert(std::is_standard_layout_v<DbNamedRecordMethods>);

// The named operations of a table whose methods are a DbNamedRecordMethods.
inline const DbNamedRecordMethods* DB_NamedMethods(const DbTable* table) {
  return reinterpret_cast<const DbNamedRecordMethods*>(table->methods);
}

// Offset of the name text in the working record's buffer.
uint32_t DB_HashedNameOffset(DbTable* table);

// Probe state of one lookup.
struct DbProbeState {
  uint32_t current;     // current slot
  uint32_t first;       // first slot
  uint32_t table_size;
  uint32_t probes;      // number of probes made after the first slot
};

// Hashes the normalised name (h = h * 5 + byte, modulo 2^32, from `seed`)
// and fills the state: first slot = h mod table size, 1 when that is 0.
// `case_flag` is accepted for callers' symmetry; it does not change the hash.
uint32_t DB_HashName(DbProbeState* state, const char* name, uint32_t case_flag, uint32_t seed,
                     uint32_t table_size);
// Next slot: doubles the slot modulo 2^32 (the carry is dropped), then
// subtracts the table size once when the result exceeds it.
uint32_t DB_NextProbe(DbProbeState* state);

// Finds the record whose name is the working record's name. The table's
// current key must be its name key. 0 with the match in the working record;
// DB-1 when no used record has the name, with the caller's record in the
// working record, its name index set to the chosen slot and its position
// that of the unused record it will overwrite (or 0 for a new one). With
// `mark_rehashed`, used records of other names passed on the way are marked
// rehashed and written. The table's filters are off for the duration.
Status DB_FindByHashedName(DbTable* table, bool mark_rehashed);

// Inserts the working record under its name (flags cleared) unless a used
// record of that name exists, which is then read into the working record.
Status DB_InsertHashedNameRecord(DbTable* table);

// The filter that hides unused records (priority 10).
bool DB_IsUsedNamedRecord(DbTable* table, const uint8_t* argument);
void DB_AddSkipUnusedFilter(DbTable* table);

// Record check of a named record: finds the record again by name when the
// before image does not hold it, then checks its current key and the
// presence of its other keys as the default record check does.
Status DB_CheckNamedRecord(DbTable* table, DbCheck* check, uint32_t* repaired);

}  // namespace orv
