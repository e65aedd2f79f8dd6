// The record catalogue of the System Control Database: the relative numbers
// of its data files and keys, and the key building and key updating shared
// by its record types.
//
// A type's build-key operation fills the value of each key number it knows
// from the record (numbers most significant byte first, texts by a bounded
// copy of exactly the key length) and leaves other key numbers untouched;
// in every case the key's position and in-index flag follow the data file.
// The update-key operation of every type is DB_UpdateCatalogueKey with the
// type's test for the key numbers it knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "database/core/db_table.h"
#include "database/core/record_type.h"
#include "runtime/status.h"

namespace orv {

// Relative numbers of the data files and keys of the System Control Database.
inline constexpr int16_t kScdVarFile = 1;      // "ASDB"
inline constexpr int16_t kScdMediaFile = 2;    // "ASMD"
inline constexpr int16_t kScdSessionFile = 3;  // "ASMS"
inline constexpr int16_t kScdJobFile = 4;      // "ASJB"
inline constexpr int16_t kScdSingletonKey = 13;
inline constexpr int16_t kScdTypeCodeKey = 16;
inline constexpr uint16_t kScdSingletonKeyLength = 2;
inline constexpr uint16_t kScdTypeCodeKeyLength = 20;
inline constexpr size_t kLibraryNameSize = 17;

// Position and in-index flag of the key from the data file.
inline void DB_KeyFollowsRecord(DBKEY* key, const DbDataFile* file) {
  key->position = file->position;
  key->in_index = file->has_record;
}

// Clears the key's value bytes (not the position bytes).
void DB_ClearKeyValue(DBKEY* key);
// Copies a text field into the value at `offset`: up to the text's NUL or
// `width` bytes, bounded by the rest of the key; the bytes after it are 0.
void DB_PutKeyText(DBKEY* key, size_t offset, const uint8_t* field, size_t width);

// Type-code key (key 16): type code big-endian, the library name (the
// record's first 17 bytes) up to its NUL, zero bytes after it up to the
// key's end (the bytes after a name's NUL are not part of it). Position and in-index
// are left to the caller (DB_KeyFollowsRecord).
void DB_BuildTypeCodeKey(DBKEY* key, uint16_t type_code, const DbDataFile* file);
// Singleton key (key 13): the constant big-endian.
void DB_BuildSingletonKey(DBKEY* key, uint16_t identifier);

// Update key: a new record's value is added; a changed value has its old
// entry removed (a missing one is no error, a failed removal is not
// reported) and the new one added; an unchanged value touches nothing.
// Key numbers the type does not know (`knows` false) give 0.
Status DB_UpdateCatalogueKey(DbTable* table, DBKEY* key, bool knows);

// The build-key and update-key bodies of a type whose one key is the
// type-code key, prefixed with `kTypeCode`.
template <uint16_t kTypeCode>
void DB_BuildTypeCodeKeyOf(DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kScdTypeCodeKey) DB_BuildTypeCodeKey(key, kTypeCode, file);
  DB_KeyFollowsRecord(key, file);
}
inline Status DB_UpdateTypeCodeKeyOnly(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdTypeCodeKey);
}

// Init of a library settings type: key 16 (20 bytes) made type-prefixed
// with the type code, the working record in data file 1.
void DB_InitLibraryTable(DbTable* table, Database* db, int16_t key_number,
                         const DbRecordMethods* methods, uint16_t type_code,
                         uint16_t record_length);
// Init of a singleton type: key 13 (2 bytes) made type-prefixed with the
// constant identifier, the working record in data file 1.
void DB_InitSingletonTable(DbTable* table, Database* db, int16_t key_number,
                           const DbRecordMethods* methods, uint16_t identifier,
                           uint16_t record_length);

// The label column of a dump: the length of its longest label.
constexpr int DB_LabelColumn(std::initializer_list<std::string_view> labels) {
  size_t column = 0;
  for (std::string_view label : labels) column = label.size() > column ? label.size() : column;
  return static_cast<int>(column);
}

}  // namespace orv
