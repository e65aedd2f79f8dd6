/*
 * Builds the two kinds of catalogue key and sets up tables over them. Both kinds begin with a
 * two-byte number, most significant byte first, and the same number is given to the key as its
 * type prefix when the table is initialised. The builders write only the value, so position and
 * in-index flag must be set separately.
 */
#include "database/core/record_catalogue.h"

#include <cstring>

#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {

void DB_ClearKeyValue(DBKEY* key) { std::memset(key->value, 0, key->key_length); }

void DB_PutKeyText(DBKEY* key, size_t offset, const uint8_t* field, size_t width) {
  if (offset >= key->key_length) return;
  const size_t room = key->key_length - offset;
  // For a 17-byte field at offset 2 of a 20-byte key, room is 18 and limit 17; a 3-character name
  // copies 3 bytes and zeroes the other 15.
  const size_t limit = width < room ? width : room;
  size_t n = 0;
  while (n < limit && field[n] != 0) ++n;
  std::memcpy(key->value + offset, field, n);
  std::memset(key->value + offset + n, 0, room - n);
}

void DB_BuildTypeCodeKey(DBKEY* key, uint16_t type_code, const DbDataFile* file) {
  DB_ClearKeyValue(key);
  StoreBe16(key->value, type_code);
  DB_PutKeyText(key, 2, file->buffer, kLibraryNameSize);
}

void DB_BuildSingletonKey(DBKEY* key, uint16_t identifier) {
  DB_ClearKeyValue(key);
  StoreBe16(key->value, identifier);
}

Status DB_UpdateCatalogueKey(DbTable* table, DBKEY* key, bool knows) {
  // A null Status means success, so an unknown key number is skipped without stopping the caller.
  if (!knows) return nullptr;
  return DB_ReplaceKeyValue(table, key, false);
}

DbTable* DB_AllocTable() {
  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  std::memset(table, 0, sizeof(DbTable));
  return table;
}

namespace {

// A table over one type-prefixed key with the working record in data file 1.
void InitPrefixedTable(DbTable* table, Database* db, int16_t key_number,
                       const DbRecordMethods* methods, int16_t key_file, uint16_t key_length,
                       uint16_t prefix, uint16_t record_length) {
  DBKEY* key = DB_NewKey(db, key_file, key_length, false, false);
  // This prefix must equal the number the type's build-key function stores in the first two bytes.
  DB_SetKeyTypePrefix(key, prefix);
  DB_InitTable(table, methods, DB_NewKeyList({key}),
               DB_NewDataFile(db, true, kScdVarFile, record_length), key_number);
}

}  // namespace

void DB_InitLibraryTable(DbTable* table, Database* db, int16_t key_number,
                         const DbRecordMethods* methods, uint16_t type_code,
                         uint16_t record_length) {
  InitPrefixedTable(table, db, key_number, methods, kScdTypeCodeKey, kScdTypeCodeKeyLength,
                    type_code, record_length);
}

void DB_InitSingletonTable(DbTable* table, Database* db, int16_t key_number,
                           const DbRecordMethods* methods, uint16_t identifier,
                           uint16_t record_length) {
  InitPrefixedTable(table, db, key_number, methods, kScdSingletonKey, kScdSingletonKeyLength,
                    identifier, record_length);
}

}  // namespace orv
