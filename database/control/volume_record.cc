/*
 * Translates a 552-byte stored volume record to and from DbVolumeRecord, and supplies the method
 * table through which the record-table code prints, keys and checks such records. Decoding and
 * encoding run one shared field list with a different io object, so both directions agree on every
 * offset. The bounds checks and the dump work on the decoded copy from DB_GetVolume, while
 * DB_BuildVolumeKey reads its two fields straight from the data file's buffer. DB_InitVolumeTable
 * ties methods, keys and data file together and has to run before the other table functions are
 * used.
 */
#include "database/control/volume_record.h"

#include <algorithm>
#include <cstring>

#include "database/check/db_check.h"
#include "database/core/db_data_file.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

// R is const when encoding and non-const when decoding, so one list serves both. Offsets count
// from base, the block's place in the record: for the archive block, base 472 puts result at 476.
template <class Io, class R>
void LastOperationFields(Io& io, size_t base, R& r) {
  using T = DbLastOperation;
  io(base + offsetof(T, op_code), r.op_code);
  io(base + offsetof(T, pad2), r.pad2);
  io(base + offsetof(T, result), r.result);
  io(base + offsetof(T, reserved8), r.reserved8);
}

// Pads are listed too, so their bytes are carried through a decode and encode. The struct's own
// offsets are the stored offsets, which is why the header pins them with static asserts. A new
// field must be added here, or it is neither read nor written.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbVolumeRecord;
  io(offsetof(T, sequence), r.sequence);
  io(offsetof(T, identifier), r.identifier);
  io(offsetof(T, resource_size), r.resource_size);
  io(offsetof(T, state), r.state);
  io(offsetof(T, pad9), r.pad9);
  io(offsetof(T, last_hdb_avid), r.last_hdb_avid);
  io(offsetof(T, last_op_time), r.last_op_time);
  io(offsetof(T, low_water_mark), r.low_water_mark);
  io(offsetof(T, high_water_mark), r.high_water_mark);
  io(offsetof(T, is_monitored), r.is_monitored);
  io(offsetof(T, is_migrate), r.is_migrate);
  io(offsetof(T, is_demigrate), r.is_demigrate);
  io(offsetof(T, uses_defaults), r.uses_defaults);
  io(offsetof(T, case_sensitive_tns), r.case_sensitive_tns);
  io(offsetof(T, pad23), r.pad23);
  io(offsetof(T, last_dir_avid), r.last_dir_avid);
  io(offsetof(T, last_op), r.last_op);
  io(offsetof(T, hdb_location), r.hdb_location);
  io(offsetof(T, tracking_name_space), r.tracking_name_space);
  io(offsetof(T, resource_name), r.resource_name);
  io(offsetof(T, resource_is_volume), r.resource_is_volume);
  io(offsetof(T, target_service_id), r.target_service_id);
  io(offsetof(T, is_resource_active), r.is_resource_active);
  io(offsetof(T, pad417), r.pad417);
  io(offsetof(T, current_auto_op), r.current_auto_op);
  io(offsetof(T, current_backup_op), r.current_backup_op);
  io(offsetof(T, resume_backup_op), r.resume_backup_op);
  io(offsetof(T, maintenance_done), r.maintenance_done);
  io(offsetof(T, pad425), r.pad425);
  // Three blocks of 40 bytes close the record: they start at 432, 472 and 512, and the last ends
  // at 552.
  LastOperationFields(io, offsetof(T, maintenance), r.maintenance);
  LastOperationFields(io, offsetof(T, archive), r.archive);
  LastOperationFields(io, offsetof(T, backup), r.backup);
}

// The entries are matched to the slots by position, so their order must follow the declaration of
// DbRecordMethods.
constexpr DbRecordMethods kMethods = {DB_PrintVolumeTypeName, DB_PrintVolumeRecord,
                                      DB_UpdateVolumeKey, DB_BuildVolumeKey,
                                      DB_CheckVolumeRecord};

// An inclusive limit: 100 passes and 101 does not. The marks are unsigned, so no lower test is
// needed.
constexpr uint8_t kMaxPercent = 100;

// Whether a text field holds its terminator.
template <size_t N>
bool IsTerminated(const char (&field)[N]) {
  // The search stops after N bytes, so a completely filled field is detected without reading past
  // it. A resource name of 31 bytes can thus hold 30 characters at most.
  return std::memchr(field, '\0', N) != nullptr;
}


// These flags are true only when the byte is exactly 1.
const char* ExactlyOne(uint8_t value) { return value == 1 ? "TRUE" : "FALSE"; }

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

}  // namespace

// Tests run in a fixed order and stop at the first hit, so a record with several bad fields yields
// one label. The labels are string literals; the caller releases nothing.
const char* DB_VolumeFieldOutOfBounds(const DbVolumeRecord& volume) {
  // A name space the system does not know is shown as an unknown id and
  // taken as name space 0 by the jobs, and any character may stand in the
  // location: neither is damage.
  if (!IsTerminated(volume.hdb_location)) return "HDB Location";
  if (!IsTerminated(volume.resource_name)) return "Resource Name";
  if (volume.low_water_mark > kMaxPercent) return "Low water mark";
  if (volume.high_water_mark > kMaxPercent) return "High water mark";
  return nullptr;
}

// The field bounds are looked at only when the default check returned no status.
Status DB_CheckVolumeRecord(DbTable* table, DbCheck* check, uint32_t* repaired) {
  Status status = DB_DefaultCheckRecord(table, check, repaired);
  if (status) return status;
  if (const char* label = DB_VolumeFieldOutOfBounds(DB_GetVolume(table))) {
    // The result gets its own variable because the call is also handed &status; assigning it
    // straight to status could overwrite what the call stored there.
    Status noted = DB_ReportFieldOutOfBounds(check, table, label, &status);
    STATUS_Chain(&status, std::move(noted));
  }
  return status;
}

void DB_DecodeVolume(const uint8_t* bytes, DbVolumeRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

// Fields and pads together cover offsets 0 to 551 without a gap, so the target needs no clearing
// beforehand.
void DB_EncodeVolume(const DbVolumeRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

// The caller gets a copy by value; changes to it reach the table only through DB_PutVolume.
DbVolumeRecord DB_GetVolume(const DbTable* table) {
  return DB_GetRecordOf<DbVolumeRecord, kVolumeRecordLength, DB_DecodeVolume>(table);
}

// The label is only tested for null here, so the returned status tells which record is damaged but
// not which field.
Status DB_CheckVolumeBounds(const DbTable* table) {
  if (DB_VolumeFieldOutOfBounds(DB_GetVolume(table)) == nullptr) return nullptr;
  return DB_DamagedRecordStatus(table->record);
}

// Values are taken as they are; judging them is left to DB_VolumeFieldOutOfBounds.
void DB_PutVolume(DbTable* table, const DbVolumeRecord& record) {
  DB_PutRecordOf<DbVolumeRecord, kVolumeRecordLength, DB_EncodeVolume>(table, record);
}

DbTable* DB_NewVolumeTable(Database* db, int16_t key_number) {
  return DB_NewTableOf<DB_InitVolumeTable>(db, key_number);
}

void DB_InitVolumeTable(DbTable* table, Database* db, int16_t key_number) {
  // The key length of 2 matches the two bytes that DB_BuildVolumeKey stores; change them together.
  DBKEY** keys = DB_NewKeyList({DB_NewKey(db, kVolumeIdKey, 2, false, false),
                                DB_NewKey(db, kVolumeSequenceKey, 2, false, false)});
  DB_InitTable(table, &kMethods, keys,
               DB_NewDataFile(db, true, kScdVarFile, kVolumeRecordLength), key_number);
}

// The record holds its numbers little-endian, the keys big-endian. Identifier 258 is stored as 02
// 01 and becomes the key 01 02, so non-negative values compared byte by byte fall in numeric
// order.
void DB_BuildVolumeKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  const uint8_t* record = file->buffer;
  if (key->file_number == kVolumeIdKey) {
    // Clearing must come before the store, or it would wipe the new value.
    DB_ClearKeyValue(key);
    StoreBe16(key->value, LoadLe16(record + offsetof(DbVolumeRecord, identifier)));
  } else if (key->file_number == kVolumeSequenceKey) {
    DB_ClearKeyValue(key);
    StoreBe16(key->value, LoadLe16(record + offsetof(DbVolumeRecord, sequence)));
  }
  // This runs for any key number; a key that is neither 5 nor 6 arrives here with its value
  // untouched by the branches above.
  DB_KeyFollowsRecord(key, file);
}

// The flag is true for the same two keys that DB_BuildVolumeKey can fill, so a further key has to
// be added in both places.
Status DB_UpdateVolumeKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(
      table, key, key->file_number == kVolumeIdKey || key->file_number == kVolumeSequenceKey);
}

int DB_PrintVolumeTypeName(DbTable*, std::FILE* out) {
  return DB_PrintTypeNameOf(out, "DBVOLUME");
}

int DB_PrintVolumeRecord(DbTable* table, std::FILE* out) {
  const DbVolumeRecord r = DB_GetVolume(table);
  // DB_LabelColumn is given the labels of the whole dump in advance, so a line added below needs
  // its label in this list as well.
  RecordDump dump(
      out, DB_LabelColumn({"Resource Name", "Identifier", "Sequence", "Needs Maintenance",
                           "Was Media Cleaned", "Was Media Forgotten", "Was Media Retired",
                           "Was Media Rotated", "Resource Size", "Resouce is Volume",
                           "Is Resource Active", "Target Service ID", "TrackingNameSpace",
                           "Case Sensitive TNS", "HDB Location", "Current Backup Op",
                           "Current Auto Op", "Resume Backup Op", "Last Op", "Last Op Time",
                           "Last HDB Avid", "Last Dir Avid", "Maintenance Done", "Uses defaults",
                           "Is monitored", "Is migrate", "Is demigrate", "Low water mark",
                           "High water mark", "Maintenance Op", "Maintenance Result",
                           "Archive Op", "Archive Result", "Backup Op", "Backup Result"}));
  // The field size goes along with the text because a damaged record may lack the terminator.
  dump.Text("Resource Name", Bytes(r.resource_name), sizeof(r.resource_name));
  dump.Signed("Identifier", r.identifier);
  dump.Signed("Sequence", r.sequence);
  // The mask 0x1F also takes in the four media bits printed next: state 0x08 gives true here and
  // for cleaned, while 0x20 alone gives false.
  dump.Bool("Needs Maintenance", (r.state & kVolumeMaintenanceBits) != 0);
  dump.Bool("Was Media Cleaned", (r.state & kVolumeMediaCleaned) != 0);
  dump.Bool("Was Media Forgotten", (r.state & kVolumeMediaForgotten) != 0);
  dump.Bool("Was Media Retired", (r.state & kVolumeMediaRetired) != 0);
  dump.Bool("Was Media Rotated", (r.state & kVolumeMediaRotated) != 0);
  dump.Format("Resource Size", "%ld", static_cast<long>(r.resource_size));
  dump.Bool("Resouce is Volume", r.resource_is_volume);
  dump.Bool("Is Resource Active", r.is_resource_active);
  dump.Signed("Target Service ID", r.target_service_id);
  // A number outside 0 to 4 is printed as it stands, in keeping with the bounds test, which leaves
  // this field out.
  switch (r.tracking_name_space) {
    case 0: dump.Line("TrackingNameSpace", "DOS"); break;
    case 1: dump.Line("TrackingNameSpace", "MAC"); break;
    case 2: dump.Line("TrackingNameSpace", "NFS"); break;
    case 3: dump.Line("TrackingNameSpace", "FTAM"); break;
    case 4: dump.Line("TrackingNameSpace", "OS/2"); break;
    default:
      dump.Format("TrackingNameSpace", "Unknown id %ld", static_cast<long>(r.tracking_name_space));
  }
  // A stored 2 shows as FALSE here, since these flags count only when exactly 1.
  dump.Line("Case Sensitive TNS", ExactlyOne(r.case_sensitive_tns));
  dump.Text("HDB Location", Bytes(r.hdb_location), sizeof(r.hdb_location));
  dump.Unsigned("Current Backup Op", r.current_backup_op);
  dump.Unsigned("Current Auto Op", r.current_auto_op);
  dump.Unsigned("Resume Backup Op", r.resume_backup_op);
  dump.Signed("Last Op", r.last_op);
  dump.Time("Last Op Time", r.last_op_time);
  dump.Signed("Last HDB Avid", r.last_hdb_avid);
  dump.Signed("Last Dir Avid", r.last_dir_avid);
  dump.Bool("Maintenance Done", r.maintenance_done);
  // Headings bypass the dump object, so they must go to the same stream to land between its lines.
  std::fputs("\n  HSM Settings:", out);
  dump.Line("Uses defaults", ExactlyOne(r.uses_defaults));
  dump.Line("Is monitored", ExactlyOne(r.is_monitored));
  dump.Line("Is migrate", ExactlyOne(r.is_migrate));
  dump.Line("Is demigrate", ExactlyOne(r.is_demigrate));
  dump.Unsigned("Low water mark", r.low_water_mark);
  dump.Unsigned("High water mark", r.high_water_mark);
  std::fputs("\n  Last Auto Operation:", out);
  dump.Unsigned("Maintenance Op", r.maintenance.op_code);
  dump.Signed("Maintenance Result", r.maintenance.result);
  dump.Unsigned("Archive Op", r.archive.op_code);
  dump.Signed("Archive Result", r.archive.result);
  dump.Unsigned("Backup Op", r.backup.op_code);
  dump.Signed("Backup Result", r.backup.result);
  return 0;
}

}  // namespace orv
