// What the named wrappers of every record type share. Each type keeps its
// own functions (DB_New<Type>Table, DB_Build<Type>Key, DB_Update<Type>Key,
// DB_Print<Type>TypeName, ...), as callers and method tables name them;
// where they would differ only in the names they use, their bodies come from
// here.
#pragma once

#include <cstdint>
#include <cstdio>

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

}  // namespace orv
