/*
 * Moves a storage device record between the table's byte buffer and a DbDeviceRecord, and builds
 * the table's key, its printed dump, the attach calls and the cleaning count on top of that. The
 * operations work on a decoded copy from DB_GetDevice, so a change reaches the database only after
 * DB_PutDevice has encoded it back and the table record has been written. The generic table code
 * gets the key and print functions through kMethods. Both attach functions end in Conclude, which
 * decides whether a failure goes back to the caller or to the process's reporter.
 */
#include "database/control/device_record.h"

#include <cstring>
#include <string>

#include "database/core/database.h"
#include "database/check/db_check.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_codec_real.h"
#include "database/core/record_dump.h"
#include "foundation/date_time.h"
#include "foundation/status_routing.h"
#include "runtime/status_reporter.h"

namespace orv {
namespace {

// One field list serves both directions: with LeDecoder the record is filled, with LeEncoder R is
// deduced as const and the bytes are written. The struct offset doubles as the buffer offset, so
// the struct layout is the stored layout. Reserved and pad fields are listed as well, because
// DB_GetDevice starts from an uninitialised struct: a field left out here would hold garbage after
// a read and would not be stored on a write.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbDeviceRecord;
  io(offsetof(T, archive_priority), r.archive_priority);
  io(offsetof(T, backup_priority), r.backup_priority);
  io(offsetof(T, reserved2), r.reserved2);
  io(offsetof(T, restore_priority), r.restore_priority);
  io(offsetof(T, host_adapter), r.host_adapter);
  io(offsetof(T, lun), r.lun);
  io(offsetof(T, id), r.id);
  io(offsetof(T, pad7), r.pad7);
  io(offsetof(T, drive_mapping), r.drive_mapping);
  io(offsetof(T, location), r.location);
  io(offsetof(T, logical_name), r.logical_name);
  io(offsetof(T, description), r.description);
  io(offsetof(T, has_loader), r.has_loader);
  io(offsetof(T, is_sequential), r.is_sequential);
  io(offsetof(T, loader_host_adapter), r.loader_host_adapter);
  io(offsetof(T, loader_lun), r.loader_lun);
  io(offsetof(T, loader_id), r.loader_id);
  io(offsetof(T, pad91), r.pad91);
  io(offsetof(T, starting_slot), r.starting_slot);
  io(offsetof(T, ending_slot), r.ending_slot);
  io(offsetof(T, cleaning_slot), r.cleaning_slot);
  io(offsetof(T, total_slots), r.total_slots);
  io(offsetof(T, should_reserve), r.should_reserve);
  io(offsetof(T, is_set_restrict), r.is_set_restrict);
  io(offsetof(T, reserved102), r.reserved102);
  io(offsetof(T, elapsed_time), r.elapsed_time);
  io(offsetof(T, pad116), r.pad116);
  DB_RealField(io, offsetof(T, bytes_written), r.bytes_written);
  DB_RealField(io, offsetof(T, compressed_bytes_written), r.compressed_bytes_written);
  DB_RealField(io, offsetof(T, bytes_read), r.bytes_read);
  io(offsetof(T, last_clean_time), r.last_clean_time);
  io(offsetof(T, time_since_last_clean), r.time_since_last_clean);
  DB_RealField(io, offsetof(T, bytes_written_since_clean), r.bytes_written_since_clean);
  DB_RealField(io, offsetof(T, bytes_read_since_clean), r.bytes_read_since_clean);
  io(offsetof(T, total_cleanings), r.total_cleanings);
  io(offsetof(T, total_hard_errors), r.total_hard_errors);
  io(offsetof(T, total_loads), r.total_loads);
  io(offsetof(T, reserved174), r.reserved174);
}

// The initialiser is positional. The two print functions have the same signature, so swapping them
// would still compile.
constexpr DbRecordMethods kMethods = {DB_PrintDeviceTypeName, DB_PrintDeviceRecord,
                                      DB_UpdateDeviceKey, DB_BuildDeviceKey,
                                      DB_DefaultCheckRecord};

// N is deduced from the array, so the bound follows the field's declared size. It is needed
// because a text that fills its field has no NUL to end it.
template <size_t N>
std::string FieldString(const char (&field)[N]) {
  return std::string(DB_FieldText(reinterpret_cast<const uint8_t*>(field), N));
}

template <size_t N>
void DumpText(RecordDump& dump, const char* label, const char (&field)[N]) {
  dump.Text(label, reinterpret_cast<const uint8_t*>(field), N);
}

void Heading(std::FILE* out, const char* text) { std::fprintf(out, "\n  %s", text); }

// DB-5 with the device's logical name and location.
Status NotAttached(const DbDeviceRecord& r, bool with_file) {
  const std::string name = FieldString(r.logical_name);
  const std::string location = FieldString(r.location);
  return with_file ? STATUS_NewWithFile(kDbDeviceNotAttached, nullptr, "%s%s", name, location)
                   : STATUS_New(kDbDeviceNotAttached, nullptr, "%s%s", name, location);
}

// Completes a remaining failure with DB-5 and either hands it back or
// reports it at once without showing it on the console or asking the
// operator.
Status Conclude(Status status, const DbDeviceRecord& r, const uint32_t* keep_failures,
                bool append = true) {
  // Success passes through untouched, so callers can hand over their final status without testing
  // it first.
  if (status.ok()) return status;
  // append is false when the status is already DB-5; chaining would then put the same failure in
  // twice.
  if (append) STATUS_Chain(&status, NotAttached(r, false));
  // A null keep_failures counts as 0: the failure is reported here and the caller sees success.
  if (keep_failures != nullptr && *keep_failures != 0) return status;
  StatusReporter* reporter = STATUS_GetReporter();
  if (reporter == nullptr) {
    (void)EH_ReportStatus(nullptr, std::move(status));
    return nullptr;
  }
  // The reporter is shared by the whole process, so both flags are saved before they are cleared
  // and put back after this one report. Without the restore, later failures elsewhere would stay
  // silent too.
  const uint8_t display = reporter->display_flag;
  const uint8_t prompt = reporter->prompt_flag;
  reporter->display_flag = 0;
  reporter->prompt_flag = 0;
  (void)EH_ReportStatus(reporter, std::move(status));
  reporter->display_flag = display;
  reporter->prompt_flag = prompt;
  return nullptr;
}

}  // namespace

void DB_DecodeDevice(const uint8_t* bytes, DbDeviceRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

void DB_EncodeDevice(const DbDeviceRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

// Returns a copy; changing it leaves the working record alone until DB_PutDevice.
DbDeviceRecord DB_GetDevice(const DbTable* table) {
  DbDeviceRecord record;
  DB_DecodeDevice(table->record->buffer, &record);
  return record;
}

// Changes only the working buffer and its length. The caller still has to write the table record,
// as DB_RecordDeviceCleaning does.
void DB_PutDevice(DbTable* table, const DbDeviceRecord& record) {
  DB_EncodeDevice(record, table->record->buffer);
  table->record->length = kDeviceRecordLength;
}

DbTable* DB_NewDeviceTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitDeviceTable(table, db, key_number);
  return table;
}

// The table has a single key, the logical name, and its records live in the variable-length file
// object opened for kDeviceRecordLength bytes.
void DB_InitDeviceTable(DbTable* table, Database* db, int16_t key_number) {
  DBKEY* key = DB_NewKey(db, kDeviceKey, kDeviceKeyLength, false, false);
  DB_InitTable(table, &kMethods, DB_NewKeyList({key}),
               DB_NewDataFile(db, true, kScdVarFile, kDeviceRecordLength), key_number);
}

// Takes the name straight from the data file's buffer at offset 14, without decoding the record.
// The key is cleared first so that a short name is not followed by the remains of a longer one. A
// key with another file number keeps its value, but DB_KeyFollowsRecord is still called for it.
void DB_BuildDeviceKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kDeviceKey) {
    DB_ClearKeyValue(key);
    DB_PutKeyText(key, 0, file->buffer + offsetof(DbDeviceRecord, logical_name),
                  kDeviceLogicalNameSize);
  }
  DB_KeyFollowsRecord(key, file);
}

// The last argument tells the shared catalogue code whether this key belongs to the device table,
// which is true for key 14 alone.
Status DB_UpdateDeviceKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kDeviceKey);
}

int DB_PrintDeviceTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBDEVICE", out);
  return 0;
}

int DB_PrintDeviceRecord(DbTable* table, std::FILE* out) {
  const DbDeviceRecord r = DB_GetDevice(table);
  // The list holds the labels of the conditional lines too, so the column does not depend on which
  // branches run. A label added below belongs in this list as well.
  RecordDump dump(
      out, DB_LabelColumn({"Logical Name", "Mfr Description", "Host Adapter", "LUN", "Id",
                           "Drive Mapping", "Location", "Archive", "Backup", "Restore",
                           "Is Sequential", "Has Loader", "Starting Slot", "Ending Slot",
                           "Cleaning Slot", "Total Slots", "Should Reserve", "Is Set Restrict",
                           "Bytes Written", "Compressed Bytes Written",
                           "Bytes Written Since Last Clean", "Bytes Read",
                           "Bytes Read Since Last Clean", "Total Cleanings", "Total Hard Errors",
                           "Total Loads", "Time Since Last Clean", "Elapsed Time",
                           "Last Clean Time"}));
  DumpText(dump, "Logical Name", r.logical_name);
  DumpText(dump, "Mfr Description", r.description);
  Heading(out, "Device's SCSI Address:");
  dump.Unsigned("Host Adapter", r.host_adapter);
  dump.Unsigned("LUN", r.lun);
  dump.Unsigned("Id", r.id);
  // A sequential device gets no Drive Mapping line at all, while another device without a letter
  // gets an empty one.
  if (r.is_sequential == 0) {
    // No letter (0, or -1 for a device Windows does not show) prints empty.
    const auto letter = static_cast<uint8_t>(r.drive_mapping);
    // The value -1 is tested on the signed field, because in letter it has become 255. A stored 68
    // prints as "D:".
    if (letter != 0 && r.drive_mapping != kDeviceNoDriveLetter) {
      dump.Format("Drive Mapping", "%c:", letter);
    } else {
      dump.Line("Drive Mapping", "");
    }
  }
  DumpText(dump, "Location", r.location);
  Heading(out, "Priorities:");
  dump.Unsigned("Archive", r.archive_priority);
  dump.Unsigned("Backup", r.backup_priority);
  dump.Unsigned("Restore", r.restore_priority);
  dump.Bool("Is Sequential", r.is_sequential);
  dump.Bool("Has Loader", r.has_loader);
  // The slot numbers describe the changer, so they are left out together with its address when
  // there is no loader.
  if (r.has_loader != 0) {
    Heading(out, "Loader's SCSI Address:");
    dump.Unsigned("Host Adapter", r.loader_host_adapter);
    dump.Unsigned("LUN", r.loader_lun);
    dump.Unsigned("Id", r.loader_id);
    dump.Unsigned("Starting Slot", r.starting_slot);
    dump.Unsigned("Ending Slot", r.ending_slot);
    dump.Unsigned("Cleaning Slot", r.cleaning_slot);
    dump.Unsigned("Total Slots", r.total_slots);
  }
  dump.Bool("Should Reserve", r.should_reserve);
  dump.Bool("Is Set Restrict", r.is_set_restrict);
  Heading(out, "Statistics:");
  dump.ByteCount("Bytes Written", r.bytes_written);
  dump.ByteCount("Compressed Bytes Written", r.compressed_bytes_written);
  dump.ByteCount("Bytes Written Since Last Clean", r.bytes_written_since_clean);
  dump.ByteCount("Bytes Read", r.bytes_read);
  dump.ByteCount("Bytes Read Since Last Clean", r.bytes_read_since_clean);
  dump.Unsigned("Total Cleanings", r.total_cleanings);
  dump.Unsigned("Total Hard Errors", r.total_hard_errors);
  dump.Unsigned("Total Loads", r.total_loads);
  dump.Duration("Time Since Last Clean", static_cast<uint32_t>(r.time_since_last_clean));
  dump.Duration("Elapsed Time", r.elapsed_time);
  dump.Time("Last Clean Time", r.last_clean_time);
  return 0;
}

// Only the value -1 selects the Location; a stored 69 gives "E:".
void DB_DeviceMappingText(const DbDeviceRecord& record, char (&text)[kDeviceMappingTextSize]) {
  if (record.drive_mapping == kDeviceNoDriveLetter) {
    DB_SetFieldText(text, FieldString(record.location).c_str());
  } else {
    const char mapped[] = {static_cast<char>(record.drive_mapping), ':', '\0'};
    DB_SetFieldText(text, mapped);
  }
}

// The flag is set on a match but not cleared otherwise, so the caller must start it at 0. A
// mismatch is no failure, and a null stop makes the call do nothing visible. The 8-byte copy is
// enough for a match, since a Location has at most 5 characters and a letter text has 2.
Status DB_DeviceMappingEquals(DbTable* table, uint32_t* stop, void* device_mapping) {
  // The media device's text is at most 7 characters and a NUL.
  char device[8];
  DB_SetFieldText(device, static_cast<const char*>(device_mapping));
  char mapped[kDeviceMappingTextSize];
  DB_DeviceMappingText(DB_GetDevice(table), mapped);
  if (stop != nullptr && std::strcmp(mapped, device) == 0) *stop = 1;
  return nullptr;
}

Status DB_AttachDeviceChanger(DbTable* table, DeviceDriverContext* driver,
                              const uint32_t* keep_failures) {
  const DbDeviceRecord r = DB_GetDevice(table);
  // A device without a loader has nothing to attach, which counts as success.
  if (r.has_loader == 0) return nullptr;
  Ald* changer = nullptr;
  Status status = driver->attach_changer(driver->session, r.loader_id, r.loader_lun,
                                         r.loader_host_adapter, &changer);
  // A changer that is attached already goes through the same steps as a new one, so the record's
  // slot settings are applied to it again. The MD-7 status is dropped first so that it does not
  // reach Conclude as a failure.
  if (status.ok() || (status.code() == kMdChangerKnown)) {
    status.reset();
    status = driver->set_slot_restriction(changer, r.starting_slot, r.ending_slot);
    if (status.ok()) {
      // Reached only when the slot restriction was accepted. Exactly 0xFFFF becomes -1; the
      // conditional has type int, so a slot such as 65534 stays positive.
      driver->set_cleaning_slot(
          changer, r.cleaning_slot == kDeviceNoCleaningSlot ? -1 : r.cleaning_slot);
    }
  }
  return Conclude(std::move(status), r, keep_failures);
}

// Chooses the route by device kind: a sequential device is attached directly by its SCSI address,
// another device without a drive letter is looked up first and then made a media device, and one
// with a letter is refused.
Status DB_AttachDeviceDrive(DbTable* table, DeviceDriverContext* driver,
                            const uint32_t* keep_failures) {
  const DbDeviceRecord r = DB_GetDevice(table);
  Status status;
  if (r.is_sequential != 0) {
    status = driver->attach_device_at(driver->session, r.id, r.lun, r.host_adapter);
  } else if (r.drive_mapping == kDeviceNoDriveLetter) {
    void* scsi_device = nullptr;
    status = driver->find_scsi_device_at(driver->session, r.id, r.lun, r.host_adapter,
                                         &scsi_device);
    // scsi_device is used only after a successful lookup; otherwise the lookup's failure goes on
    // to Conclude.
    if (status.ok()) status = driver->new_media_device(driver->session, scsi_device);
  } else {
    // A device with a drive letter is the file system's, not the driver's.
    // DB-5 is already the whole failure.
    return Conclude(NotAttached(r, true), r, keep_failures, false);
  }
  return Conclude(std::move(status), r, keep_failures);
}

Status DB_RecordDeviceCleaning(DbTable* table) {
  Database* db = table->record->database;
  Status status = DB_BeginUpdate(db);
  // The update bracket did not open, so DB_EndUpdate must not be called on this path.
  if (status) return status;
  // Reading again inside the bracket means the whole-record write below starts from the stored
  // values, not from what the table held before the call.
  status = DB_FindRecord(table, DB_FindKey, nullptr);
  if (status.ok()) {
    DbDeviceRecord r = DB_GetDevice(table);
    DateTime now;
    PTM_InitDateTime(&now);
    PTM_SetToNow(&now);
    r.last_clean_time = static_cast<uint32_t>(now.time);
    r.time_since_last_clean = 0;
    r.bytes_written_since_clean = 0;
    r.bytes_read_since_clean = 0;
    // The sum is an int and is cut back to 16 bits, so 65535 is followed by 0.
    r.total_cleanings = static_cast<uint16_t>(r.total_cleanings + 1);
    // The record must be encoded into the buffer before the write, which takes its data from
    // there.
    DB_PutDevice(table, r);
    status = DB_WriteTableRecord(table);
  }
  // Runs after a failed find or write too, since the bracket is open by now. A failure to close it
  // is chained to the earlier status, so neither is lost.
  STATUS_Chain(&status, DB_EndUpdate(db));
  return status;
}

}  // namespace orv
