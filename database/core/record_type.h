// What the named wrappers of every record type share. Each type keeps its
// own functions (DB_New<Type>Table, DB_Build<Type>Key, DB_Update<Type>Key,
// DB_Print<Type>TypeName, ...), as callers and method tables name them;
// where they would differ only in the names they use, their bodies come from
// here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "database/core/db_data_file.h"
#include "database/core/db_table.h"

namespace orv {

// A new table (MEM_Alloc) for a New function to initialise.
DbTable* DB_AllocTable();

// The body of a type's New function: a table allocated and made by its Init.
template <void (*Init)(DbTable*, Database*, int16_t)>
DbTable* DB_NewTableOf(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  Init(table, db, key_number);
  return table;
}

// The body of a type's print-type-name method: the name, no newline; 0.
inline int DB_PrintTypeNameOf(std::FILE* out, const char* name) {
  std::fputs(name, out);
  return 0;
}

// The Get and Put bodies of a type stored in a variable-length file's
// records that are only partly fixed: decoded from the bytes the working
// record holds; encoded over a cleared buffer, whose length becomes the
// encoded length.
template <class Record, void (*Decode)(const uint8_t*, uint16_t, Record*)>
Record DB_GetRecordOf(const DbTable* table) {
  Record record;
  const DbDataFile* file = table->record;
  Decode(file->buffer, std::min(file->length, file->max_length), &record);
  return record;
}
template <class Record, uint16_t (*Encode)(const Record&, uint8_t*)>
void DB_PutRecordOf(DbTable* table, const Record& record) {
  DbDataFile* file = table->record;
  std::memset(file->buffer, 0, file->max_length);
  file->length = Encode(record, file->buffer);
}

// The same for a type of `kLength` bytes: a shorter working record reads as
// if zero-padded; a put stores all kLength bytes.
template <class Record, size_t kLength, void (*Decode)(const uint8_t*, Record*)>
Record DB_GetRecordOf(const DbTable* table) {
  uint8_t bytes[kLength] = {};
  std::memcpy(bytes, table->record->buffer, std::min<size_t>(table->record->length, kLength));
  Record record;
  Decode(bytes, &record);
  return record;
}
template <class Record, size_t kLength, void (*Encode)(const Record&, uint8_t*)>
void DB_PutRecordOf(DbTable* table, const Record& record) {
  Encode(record, table->record->buffer);
  table->record->length = kLength;
}

}  // namespace orv
