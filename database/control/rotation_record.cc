/*
 * Converts rotation records between stored bytes and DbRotationRecord, prints them, and gives
 * direct access to the day mask and the operation blocks. The same block field list serves the
 * whole record and a single block, so a block located with DB_RotationDayOps can be decoded and
 * encoded on its own. Those direct accessors work on the table's buffer, whereas DB_GetRotation
 * returns a copy: putting back a copy taken earlier overwrites changes made through them in
 * between. They alter memory only, and storing the record is a separate step for the caller.
 */
#include "database/control/rotation_record.h"

#include "database/check/db_check.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "foundation/operation_codes.h"

namespace orv {
namespace {

// The base is where the block starts within the buffer: zero for a block on its own, or its
// position inside a full record.
template <class Io, class R>
void OpsFields(Io& io, R& r, size_t base) {
  using T = RotationOperations;
  io(base + offsetof(T, perform_archiving), r.perform_archiving);
  io(base + offsetof(T, perform_migration), r.perform_migration);
  io(base + offsetof(T, backup_fully_protected), r.backup_fully_protected);
  io(base + offsetof(T, backup_when_archived), r.backup_when_archived);
  io(base + offsetof(T, confirm_on_disk), r.confirm_on_disk);
  io(base + offsetof(T, eject_media), r.eject_media);
  io(base + offsetof(T, operation), r.operation);
}

// Each value is placed by its offset and not by its turn in the list. Padding and reserved fields
// take part, so they survive a decode followed by an encode.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbRotationRecord;
  io(offsetof(T, library_name), r.library_name);
  io(offsetof(T, media_sets_on_site), r.media_sets_on_site);
  io(offsetof(T, planned_media_sets), r.planned_media_sets);
  io(offsetof(T, pad19), r.pad19);
  io(offsetof(T, vault_lead_time), r.vault_lead_time);
  io(offsetof(T, backup_days_kept), r.backup_days_kept);
  io(offsetof(T, change_media_daily), r.change_media_daily);
  io(offsetof(T, rotation_days), r.rotation_days);
  io(offsetof(T, rotation_hour), r.rotation_hour);
  io(offsetof(T, rotation_minute), r.rotation_minute);
  io(offsetof(T, rotation_window), r.rotation_window);
  // Blocks lie back to back, sizeof(RotationOperations) apart. DB_RotationDayOps computes the same
  // positions, so the two must change together.
  for (int i = 0; i < kRotationBlockCount; ++i) {
    OpsFields(io, r.operations[i], offsetof(T, operations) + i * sizeof(RotationOperations));
  }
  io(offsetof(T, number_of_weeks), r.number_of_weeks);
  io(offsetof(T, number_of_months), r.number_of_months);
  io(offsetof(T, monthly_backup_day), r.monthly_backup_day);
  io(offsetof(T, reserved101), r.reserved101);
  io(offsetof(T, quarterly_backup_month), r.quarterly_backup_month);
  io(offsetof(T, number_of_quarters), r.number_of_quarters);
  io(offsetof(T, quarterly_backup_day), r.quarterly_backup_day);
  io(offsetof(T, pad105), r.pad105);
  io(offsetof(T, yearly_backup_day), r.yearly_backup_day);
  io(offsetof(T, number_of_years), r.number_of_years);
  io(offsetof(T, reserved109), r.reserved109);
  io(offsetof(T, retire_monthly), r.retire_monthly);
  io(offsetof(T, retire_weekly), r.retire_weekly);
  io(offsetof(T, retire_quarterly), r.retire_quarterly);
  io(offsetof(T, retire_yearly), r.retire_yearly);
  io(offsetof(T, pad114), r.pad114);
}

constexpr DbRecordMethods kMethods = {DB_PrintRotationTypeName, DB_PrintRotationRecord,
                                      DB_UpdateRotationKey, DB_BuildRotationKey,
                                      DB_DefaultCheckRecord};

// The index is the bit number in rotation_days, so bit 0 is Sunday.
constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
// Indexed by block number: 0 to 6 are the days in the order of kDayNames, and 7 is the rotation's
// own block.
constexpr const char* kBlockLabels[kRotationBlockCount] = {
    "Sunday operations",   "Monday operations", "Tuesday operations",
    "Wednesday operations", "Thursday operations", "Friday operations",
    "Saturday operations", "Rotation operations"};

// Worked out once at compile time. "Wednesday operations" stands in for all the block labels
// because it is the longest of them, at 20 characters.
constexpr int kColumn = DB_LabelColumn(
    {"Library name", "Media sets on site", "Planned media sets", "Vault lead time(sec)",
     "Backup days kept", "Change media daily", "Rotation days", "Rotation time",
     "Rotation window", "Wednesday operations", "Perform archiving", "Perform migration",
     "Bkup fully prot", "Bkup when archived", "Confirm on disk", "Eject media", "Operation",
     "Number of weeks", "Retire weekly backups", "Number of months", "Monthly backup day",
     "Retire monthly backups", "Number of quarters", "Quarterly backup month",
     "Quarterly backup day", "Retire quarter backups", "Number of years", "Yearly backup day",
     "Retire yearly backups"});

void DumpOperations(RecordDump& dump, const char* label, const RotationOperations& ops) {
  // An empty value turns this line into a heading for the block's fields.
  dump.Line(label, "");
  dump.Bool("Perform archiving", ops.perform_archiving);
  dump.Bool("Perform migration", ops.perform_migration);
  dump.Bool("Bkup fully prot", ops.backup_fully_protected);
  dump.Bool("Bkup when archived", ops.backup_when_archived);
  dump.Bool("Confirm on disk", ops.confirm_on_disk);
  dump.Bool("Eject media", ops.eject_media);
  dump.Line("Operation", OPCODE_Name(ops.operation));
}

}  // namespace

void DB_DecodeRotation(const uint8_t* bytes, DbRotationRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

void DB_EncodeRotation(const DbRotationRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

// The result is independent of the table, so changes to it reach the working record only through
// DB_PutRotation.
DbRotationRecord DB_GetRotation(const DbTable* table) {
  DbRotationRecord record;
  DB_DecodeRotation(table->record->buffer, &record);
  return record;
}

// Replaces the bytes of the record but does not touch its length.
void DB_PutRotation(DbTable* table, const DbRotationRecord& record) {
  DB_EncodeRotation(record, table->record->buffer);
}

// The bytes must start at the block itself, as a pointer from DB_RotationDayOps does. Check that
// pointer for null first, since a day out of range yields one.
void DB_DecodeRotationOperations(const uint8_t* bytes, RotationOperations* ops) {
  LeDecoder io{bytes};
  OpsFields(io, *ops, 0);
}

void DB_EncodeRotationOperations(const RotationOperations& ops, uint8_t* bytes) {
  LeEncoder io{bytes};
  OpsFields(io, ops, 0);
}

DbTable* DB_NewRotationTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitRotationTable(table, db, key_number);
  return table;
}

// The type code given here is also the one DB_BuildRotationKey puts into the key, so the two have
// to stay the same.
void DB_InitRotationTable(DbTable* table, Database* db, int16_t key_number) {
  DB_InitLibraryTable(table, db, key_number, &kMethods, kRotationTypeCode,
                      kRotationRecordLength);
}

void DB_BuildRotationKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  // Only the type code key gets a value built here; the call below runs for every key number.
  if (key->file_number == kScdTypeCodeKey) DB_BuildTypeCodeKey(key, kRotationTypeCode, file);
  DB_KeyFollowsRecord(key, file);
}

Status DB_UpdateRotationKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdTypeCodeKey);
}

int DB_PrintRotationTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBROTATION", out);
  return 0;
}

int DB_PrintRotationRecord(DbTable* table, std::FILE* out) {
  const DbRotationRecord r = DB_GetRotation(table);
  RecordDump dump(out, kColumn);
  dump.BlankLine();
  dump.Text("Library name", reinterpret_cast<const uint8_t*>(r.library_name),
            sizeof(r.library_name));
  dump.Unsigned("Media sets on site", r.media_sets_on_site);
  dump.Unsigned("Planned media sets", r.planned_media_sets);
  dump.Unsigned("Vault lead time(sec)", r.vault_lead_time);
  // The value is held in seconds and the division drops any part of a day: 604800 shows as 7 days,
  // 90000 as 1. The casts make the arguments match %lu and %u.
  dump.Format("Backup days kept", "%lu (%u days)", static_cast<unsigned long>(r.backup_days_kept),
              static_cast<unsigned>(r.backup_days_kept / 86400));
  dump.Bool("Change media daily", r.change_media_daily);
  // The raw mask comes first, so bit 7 can still be seen although it gets no line below.
  dump.Format("Rotation days", "<Value = 0x%x>", r.rotation_days);
  // Bit 7 marks the rotation's own block and has no day name.
  for (int day = 0; day < 7; ++day) {
    // A mask of 0x22 has bits 1 and 5 set and lists Monday and Friday.
    if ((r.rotation_days & (1u << day)) != 0) dump.Line("", kDayNames[day]);
  }
  const int hour = r.rotation_hour;
  // Turns the 24-hour value into a 12-hour one: 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1
  // PM.
  const int shown_hour = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
  dump.Format("Rotation time", "%2d:%02d %s", shown_hour, r.rotation_minute,
              hour < 12 ? "AM" : "PM");
  dump.Format("Rotation window", "%u (min)", static_cast<unsigned>(r.rotation_window));
  for (int i = 0; i < kRotationBlockCount; ++i) {
    DumpOperations(dump, kBlockLabels[i], r.operations[i]);
  }
  dump.Unsigned("Number of weeks", r.number_of_weeks);
  dump.Bool("Retire weekly backups", r.retire_weekly);
  dump.Unsigned("Number of months", r.number_of_months);
  dump.Unsigned("Monthly backup day", r.monthly_backup_day);
  dump.Bool("Retire monthly backups", r.retire_monthly);
  dump.Unsigned("Number of quarters", r.number_of_quarters);
  dump.Unsigned("Quarterly backup month", r.quarterly_backup_month);
  dump.Unsigned("Quarterly backup day", r.quarterly_backup_day);
  dump.Bool("Retire quarter backups", r.retire_quarterly);
  dump.Unsigned("Number of years", r.number_of_years);
  dump.Unsigned("Yearly backup day", r.yearly_backup_day);
  dump.Bool("Retire yearly backups", r.retire_yearly);
  return 0;
}

// Returns a pointer into the working record, not a copy, so writing through it changes the record
// at once. Day 7 is accepted and gives the rotation's own block; a day out of range gives null.
uint8_t* DB_RotationDayOps(DbTable* table, int day) {
  if (day < 0 || day >= kRotationBlockCount) return nullptr;
  return table->record->buffer + offsetof(DbRotationRecord, operations) +
         day * sizeof(RotationOperations);
}

bool DB_IsRotationDay(DbTable* table, int day) {
  // The range is tested before the shift, so a negative or too large day reads as not set.
  if (day < 0 || day >= kRotationBlockCount) return false;
  return (table->record->buffer[offsetof(DbRotationRecord, rotation_days)] & (1u << day)) != 0;
}

void DB_SetRotationDay(DbTable* table, int day, bool on) {
  // A day out of range is ignored without any sign to the caller.
  if (day < 0 || day >= kRotationBlockCount) return;
  uint8_t& mask = table->record->buffer[offsetof(DbRotationRecord, rotation_days)];
  const auto bit = static_cast<uint8_t>(1u << day);
  // Only the one bit changes: with a mask of 0x22, switching day 5 off leaves 0x02, and switching
  // day 7 on then gives 0x82. The operators work in int, hence the cast back to a byte.
  mask = static_cast<uint8_t>(on ? (mask | bit) : (mask & ~bit));
}

}  // namespace orv
