// What a medium may hold, and the filters of media tables.
#include <cstring>

#include "database/control/library_settings_records.h"
#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/control/system_control_db.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

// Answers yes/no questions about the medium in a table's working record and builds the filters of
// media tables. The rules decode the record through DB_GetMedia, while the filter predicates read
// its stored bytes in place. Checkpoint cleaning depends on the mixed usage rule, which in turn
// looks up the current library's archive record in the same database.
const uint8_t* Field(DbTable* table, size_t offset) { return table->record->buffer + offset; }

// The compare ends at a terminator or at the field's size, so a prefix that fills its field is not
// read past its end.
bool HasPrefix(DbTable* table, const char* tag) {
  return std::strncmp(reinterpret_cast<const char*>(Field(table, offsetof(DbMediaRecord, prefix))),
                      tag, sizeof(DbMediaRecord::prefix)) == 0;
}

bool IsSidnaTag(DbTable* table, const uint8_t*) { return HasPrefix(table, "{SIDNA}"); }
bool IsSidxpTag(DbTable* table, const uint8_t*) { return HasPrefix(table, "{SIDXP}"); }
bool IsNotRetired(DbTable* table, const uint8_t*) {
  return *Field(table, offsetof(DbMediaRecord, is_retired)) == 0;
}
bool IsInSet(DbTable* table, const uint8_t* argument) {
  return LoadLe16(Field(table, offsetof(DbMediaRecord, media_set_id))) == LoadLe16(argument);
}
// The stored flag has the opposite sense: zero means that the medium passes.
bool IsLabelled(DbTable* table, const uint8_t*) {
  return *Field(table, offsetof(DbMediaRecord, needs_labelling)) == 0;
}

// "Separate archives" of the current library's DBARCHIVE record; false when
// the database has no current library or the record cannot be read.
bool LibraryKeepsArchivesSeparate(Database* db) {
  auto* control = dynamic_cast<SystemControlDatabase*>(db);
  // Without a system control database the answer is false, so mixed usage stays allowed unless the
  // medium is append-only.
  if (control == nullptr) return false;
  DbTable* archive = DB_NewArchiveTable(control, kScdTypeCodeKey);
  DbArchiveRecord record{};
  DB_SetFieldText(record.library_name, control->current_library);
  // The library name has to be in the working record before the search, which is handed no name of
  // its own.
  DB_EncodeArchive(record, archive->record->buffer);
  bool separate = false;
  if (DB_FindRecord(archive, DB_FindKey, nullptr).ok()) {
    DB_DecodeArchive(archive->record->buffer, &record);
    separate = record.separate_archives != 0;
  }
  // Reached whether or not the record was found, so the table is released in both cases.
  DB_DeleteTable(archive);
  return separate;
}

}  // namespace

// Accepts two closed ranges, 4 to 7 and 0x1106 to 0x110B; 3 and 0x110C give false.
bool DB_IsCheckpointOperation(uint16_t operation) {
  switch (operation) {
    case 0x1106: case 0x1107: case 0x1108: case 0x1109: case 0x110A: case 0x110B:
    case 4: case 5: case 6: case 7:
      return true;
    default:
      return false;
  }
}

bool DB_MediumAllowsMixedUsage(DbTable* table) {
  // Decided before the library lookup, which an append-only medium therefore does not need.
  if (DB_GetMedia(table).overwrite_type == kOverwriteAppendOnly) return false;
  return !LibraryKeepsArchivesSeparate(table->record->database);
}

bool DB_MediumHasCleanableCheckpoints(DbTable* table) {
  const DbMediaRecord medium = DB_GetMedia(table);
  // Selective media are refused here and append-only ones by the mixed usage rule. A last
  // operation of 5 with ckpt_space 0 still gives false.
  return medium.overwrite_type != kOverwriteSelective && DB_MediumAllowsMixedUsage(table) &&
         DB_IsCheckpointOperation(medium.last_operation) && medium.ckpt_space != 0;
}

bool DB_IsMediumInSet(DbTable* table, uint16_t media_set_id) {
  return DB_GetMedia(table).media_set_id == media_set_id;
}

void DB_FilterMediaSidnaTag(DbTable* table) {
  DB_AddFilter(table, DB_NewFilter(10, IsSidnaTag, nullptr, 0));
}

void DB_FilterMediaSidxpTag(DbTable* table) {
  DB_AddFilter(table, DB_NewFilter(10, IsSidxpTag, nullptr, 0));
}

void DB_FilterMediaNotRetired(DbTable* table) {
  DB_AddFilter(table, DB_NewFilter(20, IsNotRetired, nullptr, 0));
}

void DB_FilterMediaBySet(DbTable* table, uint16_t media_set) {
  uint8_t argument[2];
  // Little-endian to match what IsInSet loads: set 0x0102 becomes the bytes 02 01.
  StoreLe16(argument, media_set);
  DB_AddFilter(table, DB_NewFilter(30, IsInSet, argument, sizeof(argument)));
}

void DB_FilterMediaLabelled(DbTable* table) {
  DB_AddFilter(table, DB_NewFilter(50, IsLabelled, nullptr, 0));
}

}  // namespace orv
