/*
 * Moves the system settings record between its stored bytes and a DbSystemRecord, and gives the
 * table layer the methods it needs to key, print and check that record. A single field list drives
 * both directions, so decoding and encoding cannot drift apart. DB_GetSystem and DB_PutSystem work
 * on the buffer of the table's working record; storing a changed record in the database is a
 * separate step for the caller. A table must be set up by DB_InitSystemTable, directly or through
 * OVCLIB_NewSystemTable, before the other functions use it.
 */
#include "database/control/system_record.h"

#include "database/check/db_check.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"

namespace orv {
namespace {

// R is deduced as const when encoding and as non-const when decoding, so one list serves both. The
// reserved and pad fields are listed too, which carries their bytes unchanged through a decode and
// encode. A new field must be added here as well as in the struct, or it is neither read nor
// written.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbSystemRecord;
  io(offsetof(T, reserved0), r.reserved0);
  io(offsetof(T, user_name), r.user_name);
  io(offsetof(T, password), r.password);
  io(offsetof(T, max_processes), r.max_processes);
  io(offsetof(T, distribute_new_hdbs), r.distribute_new_hdbs);
  io(offsetof(T, exception_lock_time), r.exception_lock_time);
  io(offsetof(T, max_controllers), r.max_controllers);
  io(offsetof(T, max_exception_age), r.max_exception_age);
  io(offsetof(T, max_exceptions), r.max_exceptions);
  io(offsetof(T, pad398), r.pad398);
  io(offsetof(T, backup_timeout), r.backup_timeout);
  io(offsetof(T, restore_timeout), r.restore_timeout);
  io(offsetof(T, utility_timeout), r.utility_timeout);
  io(offsetof(T, disable_text_log), r.disable_text_log);
  io(offsetof(T, pad413), r.pad413);
  io(offsetof(T, nds_user_name), r.nds_user_name);
  io(offsetof(T, nds_password), r.nds_password);
  io(offsetof(T, description), r.description);
}

// The entries are positional and must follow the member order of DbRecordMethods.
constexpr DbRecordMethods kMethods = {DB_PrintSystemTypeName, DB_PrintSystemRecord,
                                      DB_UpdateSystemKey, DB_BuildSystemKey,
                                      DB_DefaultCheckRecord};

// N is deduced from the array, so the full field size is passed on; a plain pointer argument would
// lose it.
template <size_t N>
void DumpText(RecordDump& dump, const char* label, const char (&field)[N]) {
  dump.Text(label, reinterpret_cast<const uint8_t*>(field), N);
}

}  // namespace

// `bytes` must hold a whole record: the last field starts at 800 and takes 128 bytes, which ends
// at 928.
void DB_DecodeSystem(const uint8_t* bytes, DbSystemRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

void DB_EncodeSystem(const DbSystemRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

// The result is a separate copy. Changes to it reach the table only through DB_PutSystem.
DbSystemRecord DB_GetSystem(const DbTable* table) {
  DbSystemRecord record;
  DB_DecodeSystem(table->record->buffer, &record);
  return record;
}

void DB_PutSystem(DbTable* table, const DbSystemRecord& record) {
  DB_EncodeSystem(record, table->record->buffer);
}

DbTable* OVCLIB_NewSystemTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitSystemTable(table, db, key_number);
  return table;
}

void DB_InitSystemTable(DbTable* table, Database* db, int16_t key_number) {
  DB_InitSingletonTable(table, db, key_number, &kMethods, kSystemIdentifier,
                        kSystemRecordLength);
}

// Only the singleton key gets the constant identifier as its value; for another key file the value
// is left alone. DB_KeyFollowsRecord runs in both cases.
void DB_BuildSystemKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kScdSingletonKey) DB_BuildSingletonKey(key, kSystemIdentifier);
  DB_KeyFollowsRecord(key, file);
}

Status DB_UpdateSystemKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdSingletonKey);
}

int DB_PrintSystemTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBSYSTEM", out);
  return 0;
}

int DB_PrintSystemRecord(DbTable* table, std::FILE* out) {
  const DbSystemRecord r = DB_GetSystem(table);
  // Each label used below is also listed here, so a renamed or added label has to be changed in
  // both places.
  RecordDump dump(out, DB_LabelColumn({"User name", "Password", "Max. processes",
                                       "Distribute new HDBs", "Exception DB lock time",
                                       "Max. controllers", "Max. exception age",
                                       "Max. exceptions in DB", "Backup timeout (sec)",
                                       "Restore timeout (sec)", "Utility timeout (sec)",
                                       "Disable Text Error Log", "NDS user name",
                                       "NDS password", "Job quene description"}));
  DumpText(dump, "User name", r.user_name);
  dump.Password("Password", r.password);
  dump.Unsigned("Max. processes", r.max_processes);
  dump.Bool("Distribute new HDBs", r.distribute_new_hdbs);
  dump.Unsigned("Exception DB lock time", r.exception_lock_time);
  dump.Unsigned("Max. controllers", r.max_controllers);
  dump.Unsigned("Max. exception age", r.max_exception_age);
  dump.Unsigned("Max. exceptions in DB", r.max_exceptions);
  dump.Unsigned("Backup timeout (sec)", r.backup_timeout);
  dump.Unsigned("Restore timeout (sec)", r.restore_timeout);
  dump.Unsigned("Utility timeout (sec)", r.utility_timeout);
  dump.Bool("Disable Text Error Log", r.disable_text_log);
  DumpText(dump, "NDS user name", r.nds_user_name);
  dump.Password("NDS password", r.nds_password);
  DumpText(dump, "Job quene description", r.description);
  return 0;
}

}  // namespace orv
