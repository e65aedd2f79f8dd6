/*
 * Provides the table methods for two singleton records that each consist of one text. Both share
 * the key building and dump helpers here and differ only in identifier, length and label. There is
 * no field list, because the working record's buffer is the text itself.
 */
#include "database/control/volume_name_records.h"

#include "database/check/db_check.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_dump.h"

namespace orv {
namespace {

// The entries are positional; each of the two tables must name its own functions, since that is
// what tells the record types apart.
constexpr DbRecordMethods kCentralMethods = {DB_PrintCentralTypeName, DB_PrintCentralRecord,
                                             DB_UpdateCentralKey, DB_BuildCentralKey,
                                             DB_DefaultCheckRecord};
constexpr DbRecordMethods kMailVolumeMethods = {
    DB_PrintMailVolumeTypeName, DB_PrintMailVolumeRecord, DB_UpdateMailVolumeKey,
    DB_BuildMailVolumeKey, DB_DefaultCheckRecord};

// The identifier becomes the key value only for the singleton key. The key is tied to the record
// in either case.
void BuildKey(uint16_t identifier, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kScdSingletonKey) DB_BuildSingletonKey(key, identifier);
  DB_KeyFollowsRecord(key, file);
}

// Both records are a single text filling the record.
int DumpText(DbTable* table, std::FILE* out, const char* label, size_t length) {
  RecordDump dump(out, DB_LabelColumn({label}));
  // The full record length is passed because the text may fill the record and leave no room for a
  // terminator.
  dump.Text(label, table->record->buffer, length);
  return 0;
}

}  // namespace

void DB_InitCentralTable(DbTable* table, Database* db, int16_t key_number) {
  DB_InitSingletonTable(table, db, key_number, &kCentralMethods, kCentralIdentifier,
                        kCentralRecordLength);
}
void DB_BuildCentralKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  BuildKey(kCentralIdentifier, key, file);
}
// The last argument is true only for the singleton key, the same test that BuildKey uses to decide
// whether it sets a value.
Status DB_UpdateCentralKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdSingletonKey);
}
int DB_PrintCentralTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBCENTRAL", out);
  return 0;
}
int DB_PrintCentralRecord(DbTable* table, std::FILE* out) {
  return DumpText(table, out, "Volume Name", kCentralRecordLength);
}

DbTable* DB_NewMailVolumeTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitMailVolumeTable(table, db, key_number);
  return table;
}
void DB_InitMailVolumeTable(DbTable* table, Database* db, int16_t key_number) {
  DB_InitSingletonTable(table, db, key_number, &kMailVolumeMethods, kMailVolumeIdentifier,
                        kMailVolumeRecordLength);
}
void DB_BuildMailVolumeKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  BuildKey(kMailVolumeIdentifier, key, file);
}
Status DB_UpdateMailVolumeKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdSingletonKey);
}
int DB_PrintMailVolumeTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBMAIL_VOLUME", out);
  return 0;
}
int DB_PrintMailVolumeRecord(DbTable* table, std::FILE* out) {
  return DumpText(table, out, "Volume path", kMailVolumeRecordLength);
}

}  // namespace orv
