/*
 * Keeps name entries as 262-byte records and moves them between NameEntryRecord and a table's
 * record buffer. The method table connects printing, checking and key building to the general
 * table code. Storing walks the existing entries through a second table, then either takes over
 * the number of a matching entry or picks a free one before writing.
 */
#include "adminlib/name_entry.h"

#include <cstring>

#include "adminlib/library_forms.h"
#include "database/check/db_check.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_dump.h"
#include "database/core/record_type.h"
#include "runtime/byte_order.h"
#include "runtime/text_compare.h"

namespace orv {

namespace {

// The record holds the number low byte first, the key high byte first, so that comparing key bytes
// follows numeric order and DB_KeyAboveMinimum can read it. Number 10001 (0x2711) is 11 27 in the
// record and 27 11 in the key.
void BuildNameEntryKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kScdSingletonKey) {
    DB_ClearKeyValue(key);
    StoreBe16(key->value, LoadLe16(file->buffer));
  }
  DB_KeyFollowsRecord(key, file);
}

constexpr DbRecordMethods kMethods = {DB_PrintNameEntryTypeName, DB_PrintNameEntryRecord,
                                      DB_UpdateKeyFromRecords, BuildNameEntryKey,
                                      DB_DefaultCheckRecord};

// A table of its own lets the walk load records without overwriting the caller's working record,
// and the destructor releases it on every return.
struct ScopedTable {
  explicit ScopedTable(Database* db) { DB_InitNameEntryTable(&table, db, kScdSingletonKey); }
  ~ScopedTable() { DB_DestroyTable(&table); }
  DbTable table;
};

}  // namespace

void DB_EncodeNameEntry(const NameEntryRecord& r, uint8_t* bytes) {
  std::memset(bytes, 0, kNameEntryLength);
  StoreLe16(bytes, r.number);
  bytes[2] = r.kind;
  bytes[3] = r.flag;
  // At most 256 characters are copied, so byte 260 keeps the zero from the memset and the stored
  // name is terminated.
  std::memcpy(bytes + 4, r.name, strnlen(r.name, kNameEntryNameSize - 1));
  bytes[261] = r.reserved;
}

void DB_DecodeNameEntry(const uint8_t* bytes, NameEntryRecord* r) {
  r->number = LoadLe16(bytes);
  r->kind = bytes[2];
  r->flag = bytes[3];
  std::memcpy(r->name, bytes + 4, kNameEntryNameSize);
  r->name[kNameEntryNameSize - 1] = '\0';
  r->reserved = bytes[261];
}

NameEntryRecord DB_GetNameEntry(const DbTable* table) {
  NameEntryRecord record;
  DB_DecodeNameEntry(table->record->buffer, &record);
  return record;
}

void DB_PutNameEntry(DbTable* table, const NameEntryRecord& record) {
  DB_EncodeNameEntry(record, table->record->buffer);
  table->record->length = kNameEntryLength;
}

void DB_InitNameEntryTable(DbTable* table, Database* db, int16_t key_number) {
  DBKEY* key = DB_NewKey(db, kScdSingletonKey, kScdSingletonKeyLength, false, false);
  // The test reads the number as signed, so 10001 to 32767 pass.
  DB_SetKeyMinimum(key, kNameEntryMinimum);
  DbDataFile* record = DB_NewDataFile(db, true, kScdVarFile, kNameEntryLength);
  record->length = kNameEntryLength;
  DB_InitTable(table, &kMethods, DB_NewKeyList({key}), record, key_number);
}

Status DB_StoreNameEntry(DbTable* table) {
  // A copy, because table->record is overwritten below before the entry is put back.
  NameEntryRecord entry = DB_GetNameEntry(table);
  ScopedTable walk(table->record->database);
  // From the lowest number on: the first key above the minimum.
  StoreLe16(walk.table.record->buffer, kNameEntryMinimum);
  uint32_t previous = kNameEntryMinimum;
  uint32_t gap = 0;
  bool found = false;
  Status status = DB_FindRecord(&walk.table, DB_NextKey, DB_NextKey);
  while (status.ok()) {
    const NameEntryRecord other = DB_GetNameEntry(&walk.table);
    if (other.kind == entry.kind && MBS_CompareNames(other.name, entry.name, false) == 0) {
      found = true;
      break;
    }
    // Relies on ascending numbers and keeps the first gap only: with 10001, 10002 and 10004 it
    // becomes 10003 at the third entry. Zero can mean "no gap" because numbers lie above 10000.
    if (gap == 0 && previous + 1 < other.number) gap = previous + 1;
    previous = other.number;
    status = DB_FindRecord(&walk.table, DB_NextKey, DB_NextKey);
  }
  if (!found) {
    // Running out of keys is the normal end of the walk; another failure returns before the
    // caller's table is touched.
    if (status.code() != kDbNotFound) return status;
    status.reset();
  }
  if (found) {
    // Only the number comes from the stored entry; flag, reserved byte and the spelling of the
    // name are the caller's.
    entry.number = DB_GetNameEntry(&walk.table).number;
    DB_CopyRecord(walk.table.record, table->before);
    DB_CopyRecord(walk.table.record, table->record);
  } else {
    // Without a gap the number follows the last one; an empty table gives 10001.
    entry.number = static_cast<uint16_t>(gap != 0 ? gap : previous + 1);
    DB_ResetTableRecord(table);
  }
  DB_PutNameEntry(table, entry);
  return DB_WriteTableRecord(table);
}

int DB_PrintNameEntryRecord(DbTable* table, std::FILE* out) {
  const NameEntryRecord r = DB_GetNameEntry(table);
  RecordDump dump(out, DB_LabelColumn({"Number", "Name", "Kind", "Flag"}));
  dump.Unsigned("Number", r.number);
  dump.Line("Name", r.name);
  if (r.kind == kNameEntryAccount) {
    dump.Line("Kind", "Account");
  } else if (r.kind == kNameEntryOther) {
    dump.Line("Kind", "Other name");
  } else {
    dump.Unsigned("Kind", r.kind);
  }
  dump.Unsigned("Flag", r.flag);
  return 0;
}

int DB_PrintNameEntryTypeName(DbTable*, std::FILE* out) {
  return DB_PrintTypeNameOf(out, "DBNAMEENTRY");
}

}  // namespace orv
