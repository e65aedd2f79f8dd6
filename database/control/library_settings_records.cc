/*
 * Translates four kinds of library settings record between stored bytes and structs, and supplies
 * the table methods that key and print them. Each kind has one field list, which serves decoding
 * and encoding alike, and one method table, which its Init function hands to DB_InitLibraryTable
 * with the type code and record length. Building and updating a key both depend on whether the key
 * in hand is the type-code key. The print functions decode the table's working record into a local
 * struct and write it as labelled lines, leaving the record unchanged.
 */
#include "database/control/library_settings_records.h"

#include "database/check/db_check.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"

namespace orv {
namespace {

// Io is LeDecoder or LeEncoder. R is deduced as the writable record when decoding and as the const
// one when encoding, so a single list gives both directions the same offsets. A field missing from
// the list would be neither read nor stored.
template <class Io, class R>
void BackupFields(Io& io, R& r) {
  using T = DbBackupRecord;
  io(offsetof(T, library_name), r.library_name);
  io(offsetof(T, use_compression), r.use_compression);
  io(offsetof(T, clear_archive_bit), r.clear_archive_bit);
  io(offsetof(T, crc_level), r.crc_level);
}

// The settings after the name are one byte each, at offsets 17 to 23, so the list covers all 24
// bytes of the record.
template <class Io, class R>
void ArchiveFields(Io& io, R& r) {
  using T = DbArchiveRecord;
  io(offsetof(T, library_name), r.library_name);
  io(offsetof(T, near_line_sets), r.near_line_sets);
  io(offsetof(T, near_line_devices), r.near_line_devices);
  io(offsetof(T, separate_archives), r.separate_archives);
  io(offsetof(T, archive_to_all_sets), r.archive_to_all_sets);
  io(offsetof(T, archive_copies), r.archive_copies);
  io(offsetof(T, auto_migration_level), r.auto_migration_level);
  io(offsetof(T, phantom_file_type), r.phantom_file_type);
}

template <class Io, class R>
void RestoreFields(Io& io, R& r) {
  using T = DbRestoreRecord;
  io(offsetof(T, library_name), r.library_name);
  io(offsetof(T, use_crc_verification), r.use_crc_verification);
  io(offsetof(T, overwrite_level), r.overwrite_level);
}

// The padding and reserved bytes are listed like the settings, so their values survive a decode
// followed by an encode, and no byte of the 38 is skipped.
template <class Io, class R>
void HsmFields(Io& io, R& r) {
  using T = DbHsmRecord;
  io(offsetof(T, library_name), r.library_name);
  io(offsetof(T, pad17), r.pad17);
  // The one field in these four lists that is wider than a byte, and so the one whose stored byte
  // order matters.
  io(offsetof(T, sleep_time), r.sleep_time);
  io(offsetof(T, monitoring_enabled), r.monitoring_enabled);
  io(offsetof(T, auto_migrate_enabled), r.auto_migrate_enabled);
  io(offsetof(T, demigrate_enabled), r.demigrate_enabled);
  io(offsetof(T, sort_order), r.sort_order);
  io(offsetof(T, report_style), r.report_style);
  io(offsetof(T, volume_throttle), r.volume_throttle);
  io(offsetof(T, recall_throttle), r.recall_throttle);
  io(offsetof(T, reserved27), r.reserved27);
  io(offsetof(T, default_low_water_mark), r.default_low_water_mark);
  io(offsetof(T, default_high_water_mark), r.default_high_water_mark);
  io(offsetof(T, default_monitor), r.default_monitor);
  io(offsetof(T, default_auto_migrate), r.default_auto_migrate);
  io(offsetof(T, default_demigrate), r.default_demigrate);
  io(offsetof(T, pad37), r.pad37);
}

// The name of an enumeration value; "Unknown" outside the table.
template <size_t N>
const char* EnumName(const char* const (&names)[N], uint8_t value) {
  // The value comes from a stored byte, so it may exceed the table. With the three CRC names, 2
  // gives "Verify" and 3 gives "Unknown". Being unsigned, it needs no test for negative values.
  return value < N ? names[value] : "Unknown";
}

// The stored value is the index into each of these tables, so the order of the names is part of
// the record format. A new name belongs at the end; inserting one would rename the values after
// it.
constexpr const char* kCrcLevels[] = {"None", "Calculate", "Verify"};
constexpr const char* kPhantomTypes[] = {"None", "Zero byte"};
constexpr const char* kOverwriteLevels[] = {"Never", "Always", "Older", "Prompt", "Rename"};
constexpr const char* kSortOrders[] = {"Least recently used", "Size", "Length of eligibility"};
constexpr const char* kReportStyles[] = {"Brief", "Full", "None"};

// Taking the array by reference keeps its size: sizeof(name) is 17 here, where a plain pointer
// parameter would give the pointer's size. The whole field is passed with its length, so this
// function does not rely on a terminator.
void DumpName(RecordDump& dump, const char (&name)[17]) {
  dump.BlankLine();
  dump.Text("Library name", reinterpret_cast<const uint8_t*>(name), sizeof(name));
}

void PrintName(std::FILE* out, const char* name) { std::fputs(name, out); }

// The entries are matched by position. Both print functions have the same signature, so swapping
// them would still compile and would print the type name in place of the record.
constexpr DbRecordMethods kBackupMethods = {DB_PrintBackupTypeName, DB_PrintBackupRecord,
                                            DB_UpdateBackupKey, DB_BuildBackupKey,
                                            DB_DefaultCheckRecord};
constexpr DbRecordMethods kArchiveMethods = {DB_PrintArchiveTypeName, DB_PrintArchiveRecord,
                                             DB_UpdateArchiveKey, DB_BuildArchiveKey,
                                             DB_DefaultCheckRecord};
constexpr DbRecordMethods kRestoreMethods = {DB_PrintRestoreTypeName, DB_PrintRestoreRecord,
                                             DB_UpdateRestoreKey, DB_BuildRestoreKey,
                                             DB_DefaultCheckRecord};
constexpr DbRecordMethods kHsmMethods = {DB_PrintHsmTypeName, DB_PrintHsmRecord,
                                         DB_UpdateHsmKey, DB_BuildHsmKey,
                                         DB_DefaultCheckRecord};

void BuildLibraryKey(uint16_t type_code, DBKEY* key, const DbDataFile* file) {
  // The four settings records of one library share its name, and the type code is what tells them
  // apart under this key. It goes in before DB_KeyFollowsRecord is called; for other keys this
  // step is skipped.
  if (key->file_number == kScdTypeCodeKey) DB_BuildTypeCodeKey(key, type_code, file);
  DB_KeyFollowsRecord(key, file);
}

}  // namespace

// ---- DBBACKUP ----

void DB_DecodeBackup(const uint8_t* bytes, DbBackupRecord* record) {
  // No length is passed, so the buffer must hold at least kBackupRecordLength bytes: the last
  // field lies at offset 19.
  LeDecoder io{bytes};
  BackupFields(io, *record);
}
void DB_EncodeBackup(const DbBackupRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  BackupFields(io, record);
}
DbTable* DB_NewBackupTable(Database* db, int16_t key_number) {
  // The Init call must follow before the table is used, since it supplies the database, key
  // number, methods and record length. The finished table belongs to the caller.
  DbTable* table = DB_AllocTable();
  DB_InitBackupTable(table, db, key_number);
  return table;
}
void DB_InitBackupTable(DbTable* table, Database* db, int16_t key_number) {
  // Methods, type code and length must all be of the same kind. The codes and lengths are all
  // uint16_t, so a mixed-up constant would compile. The method table has static storage duration,
  // so its address stays valid for as long as a table exists.
  DB_InitLibraryTable(table, db, key_number, &kBackupMethods, kBackupTypeCode,
                      kBackupRecordLength);
}
// The table is not needed, because the function itself fixes the type code; the parameter is there
// to fit the signature shared by the record methods.
void DB_BuildBackupKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  BuildLibraryKey(kBackupTypeCode, key, file);
}
Status DB_UpdateBackupKey(DbTable* table, DBKEY* key) {
  // The last argument is the same test that BuildLibraryKey makes, so the two must be changed
  // together.
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdTypeCodeKey);
}
int DB_PrintBackupTypeName(DbTable*, std::FILE* out) {
  PrintName(out, "DBBACKUP");
  return 0;
}
int DB_PrintBackupRecord(DbTable* table, std::FILE* out) {
  DbBackupRecord r;
  DB_DecodeBackup(table->record->buffer, &r);
  // These are the labels used in the calls below. A line added to the dump needs its label in both
  // places.
  RecordDump dump(out, DB_LabelColumn({"Library name", "Use compression", "Clear archive bit",
                                       "CRC verification level"}));
  DumpName(dump, r.library_name);
  dump.Bool("Use compression", r.use_compression);
  dump.Bool("Clear archive bit", r.clear_archive_bit);
  // The number follows the name so that a value outside the table can still be read: 1 prints
  // "Calculate (1)", 7 prints "Unknown (7)".
  dump.Format("CRC verification level", "%s (%d)", EnumName(kCrcLevels, r.crc_level),
              r.crc_level);
  return 0;
}

// ---- DBARCHIVE ----

void DB_DecodeArchive(const uint8_t* bytes, DbArchiveRecord* record) {
  // The buffer must hold at least 24 bytes, the last field being at offset 23.
  LeDecoder io{bytes};
  ArchiveFields(io, *record);
}
void DB_EncodeArchive(const DbArchiveRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  ArchiveFields(io, record);
}
DbTable* DB_NewArchiveTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitArchiveTable(table, db, key_number);
  return table;
}
void DB_InitArchiveTable(DbTable* table, Database* db, int16_t key_number) {
  DB_InitLibraryTable(table, db, key_number, &kArchiveMethods, kArchiveTypeCode,
                      kArchiveRecordLength);
}
void DB_BuildArchiveKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  BuildLibraryKey(kArchiveTypeCode, key, file);
}
Status DB_UpdateArchiveKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdTypeCodeKey);
}
int DB_PrintArchiveTypeName(DbTable*, std::FILE* out) {
  PrintName(out, "DBARCHIVE");
  return 0;
}
int DB_PrintArchiveRecord(DbTable* table, std::FILE* out) {
  DbArchiveRecord r;
  DB_DecodeArchive(table->record->buffer, &r);
  RecordDump dump(out, DB_LabelColumn({"Library name", "Number of near line sets",
                                       "Number of near line devices", "Separate archives",
                                       "Archive to all sets", "Archive copies",
                                       "Auto migration level", "Phantom file type"}));
  DumpName(dump, r.library_name);
  dump.Unsigned("Number of near line sets", r.near_line_sets);
  dump.Unsigned("Number of near line devices", r.near_line_devices);
  dump.Bool("Separate archives", r.separate_archives);
  dump.Bool("Archive to all sets", r.archive_to_all_sets);
  dump.Unsigned("Archive copies", r.archive_copies);
  // The doubled sign prints a single percent character, so a stored 80 appears as "80 %". The byte
  // is shown as stored, with no limit at 100.
  dump.Format("Auto migration level", "%d %%", r.auto_migration_level);
  // The number has a different form here than in the other dumps: 1 prints "Zero byte <Value =
  // 1>".
  dump.Format("Phantom file type", "%s <Value = %d>", EnumName(kPhantomTypes, r.phantom_file_type),
              r.phantom_file_type);
  return 0;
}

// ---- DBRESTORE ----

void DB_DecodeRestore(const uint8_t* bytes, DbRestoreRecord* record) {
  // The buffer must hold at least 19 bytes, the last field being at offset 18.
  LeDecoder io{bytes};
  RestoreFields(io, *record);
}
void DB_EncodeRestore(const DbRestoreRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  RestoreFields(io, record);
}
DbTable* DB_NewRestoreTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitRestoreTable(table, db, key_number);
  return table;
}
void DB_InitRestoreTable(DbTable* table, Database* db, int16_t key_number) {
  DB_InitLibraryTable(table, db, key_number, &kRestoreMethods, kRestoreTypeCode,
                      kRestoreRecordLength);
}
void DB_BuildRestoreKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  BuildLibraryKey(kRestoreTypeCode, key, file);
}
Status DB_UpdateRestoreKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdTypeCodeKey);
}
int DB_PrintRestoreTypeName(DbTable*, std::FILE* out) {
  PrintName(out, "DBRESTORE");
  return 0;
}
int DB_PrintRestoreRecord(DbTable* table, std::FILE* out) {
  DbRestoreRecord r;
  DB_DecodeRestore(table->record->buffer, &r);
  RecordDump dump(out,
                  DB_LabelColumn({"Library name", "Use crc verification", "Overwrite level"}));
  DumpName(dump, r.library_name);
  dump.Bool("Use crc verification", r.use_crc_verification);
  // A stored 2 prints "Older (2)"; 5 and above print "Unknown" with the number.
  dump.Format("Overwrite level", "%s (%d)", EnumName(kOverwriteLevels, r.overwrite_level),
              r.overwrite_level);
  return 0;
}

// ---- DBHSM ----

void DB_DecodeHsm(const uint8_t* bytes, DbHsmRecord* record) {
  // The buffer must hold at least 38 bytes, because the list runs on to the padding byte at offset
  // 37.
  LeDecoder io{bytes};
  HsmFields(io, *record);
}
void DB_EncodeHsm(const DbHsmRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  HsmFields(io, record);
}
DbTable* DB_NewHsmTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitHsmTable(table, db, key_number);
  return table;
}
void DB_InitHsmTable(DbTable* table, Database* db, int16_t key_number) {
  DB_InitLibraryTable(table, db, key_number, &kHsmMethods, kHsmTypeCode, kHsmRecordLength);
}
void DB_BuildHsmKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  BuildLibraryKey(kHsmTypeCode, key, file);
}
Status DB_UpdateHsmKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdTypeCodeKey);
}
int DB_PrintHsmTypeName(DbTable*, std::FILE* out) {
  PrintName(out, "DBHSM");
  return 0;
}
int DB_PrintHsmRecord(DbTable* table, std::FILE* out) {
  DbHsmRecord r;
  DB_DecodeHsm(table->record->buffer, &r);
  RecordDump dump(out, DB_LabelColumn({"Library name", "Sleep Time", "Volume Throttle",
                                       "Recall Throttle", "Monitoring enabled",
                                       "Auto migrate enabled", "Demigrate enabled", "Sort order",
                                       "Report style", "Default low water mark",
                                       "Default high water mark", "Default monitor",
                                       "Default auto migrate", "Default demigrate"}));
  DumpName(dump, r.library_name);
  dump.Unsigned("Sleep Time", r.sleep_time);
  // The two throttles are printed ahead of the switches, although they are stored after them. The
  // padding and reserved bytes are decoded but not printed.
  dump.Unsigned("Volume Throttle", r.volume_throttle);
  dump.Unsigned("Recall Throttle", r.recall_throttle);
  dump.Bool("Monitoring enabled", r.monitoring_enabled);
  dump.Bool("Auto migrate enabled", r.auto_migrate_enabled);
  dump.Bool("Demigrate enabled", r.demigrate_enabled);
  dump.Format("Sort order", "%s (%d)", EnumName(kSortOrders, r.sort_order), r.sort_order);
  dump.Format("Report style", "%s (%d)", EnumName(kReportStyles, r.report_style),
              r.report_style);
  dump.Format("Default low water mark", "%d %%", r.default_low_water_mark);
  dump.Format("Default high water mark", "%d %%", r.default_high_water_mark);
  dump.Bool("Default monitor", r.default_monitor);
  dump.Bool("Default auto migrate", r.default_auto_migrate);
  dump.Bool("Default demigrate", r.default_demigrate);
  return 0;
}

}  // namespace orv
