/*
 * Converts a media library's 60-byte record between its stored bytes and a DbMediaLibRecord, and
 * supplies the table setup, key, dump and filter routines for such records. One field list serves
 * both directions, so decoding and encoding cannot disagree about an offset. Callers work on
 * copies: a get decodes the table's buffer and a put encodes the copy back, but writing the buffer
 * to the database is a separate step left to them. The table code reaches the print, key and check
 * routines through the method table passed at initialisation.
 */
#include "database/control/media_lib_record.h"

#include "database/check/db_check.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "foundation/operation_id.h"

namespace orv {
namespace {

// Io sets the direction: LeDecoder fills r from the bytes, while LeEncoder fills the bytes from a
// const r. A field added to the struct needs a line here too, or it is neither loaded nor saved.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbMediaLibRecord;
  io(offsetof(T, library_name), r.library_name);
  io(offsetof(T, rotation_type), r.rotation_type);
  io(offsetof(T, first_media_set), r.first_media_set);
  io(offsetof(T, last_media_set), r.last_media_set);
  io(offsetof(T, current_media_set), r.current_media_set);
  io(offsetof(T, active_media_sets), r.active_media_sets);
  io(offsetof(T, is_active), r.is_active);
  // Pads are copied like fields, so a get followed by a put preserves whatever the stored record
  // held there.
  io(offsetof(T, pad26), r.pad26);
  io(offsetof(T, rotation_state), r.rotation_state);
  io(offsetof(T, last_rotation_time), r.last_rotation_time);
  io(offsetof(T, last_session_id), r.last_session_id);
  io(offsetof(T, pad38), r.pad38);
  io(offsetof(T, auto_job_number), r.auto_job_number);
  io(offsetof(T, auto_job_moment), r.auto_job_moment);
  io(offsetof(T, did_auto_rotate), r.did_auto_rotate);
  io(offsetof(T, last_auto_completed), r.last_auto_completed);
  io(offsetof(T, last_auto_failed), r.last_auto_failed);
  io(offsetof(T, pad51), r.pad51);
  io(offsetof(T, time_created), r.time_created);
  io(offsetof(T, time_deactivated), r.time_deactivated);
}

// The initialiser is positional, so the order must match DbRecordMethods. Libraries have no check
// of their own and use the default one.
constexpr DbRecordMethods kMethods = {DB_PrintMediaLibTypeName, DB_PrintMediaLibRecord,
                                      DB_UpdateMediaLibKey, DB_BuildMediaLibKey,
                                      DB_DefaultCheckRecord};

const char* RotationTypeName(uint8_t type) {
  switch (type) {
    case kRotationTowerOfHanoi: return "Tower of Hanoi";
    case kRotationGfs: return "GFS";
    default: return "Unknown";
  }
}

// Shows the raw seconds beside the formatted time, so the exact stored value stays visible. The
// cast is needed because %lu expects unsigned long, which uint32_t need not be.
void LibraryTime(RecordDump& dump, const char* label, uint32_t seconds) {
  dump.Format(label, "%s (%lu)", DB_TimeText(seconds, "%H:%M:%S %m/%d/%y").c_str(),
              static_cast<unsigned long>(seconds));
}

}  // namespace

// The caller must supply all 60 bytes; no length is passed that could be checked.
void DB_DecodeMediaLib(const uint8_t* bytes, DbMediaLibRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

void DB_EncodeMediaLib(const DbMediaLibRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

// The local record starts uninitialised, which works only because Fields covers every byte, pads
// included.
DbMediaLibRecord DB_GetMediaLib(const DbTable* table) {
  DbMediaLibRecord record;
  DB_DecodeMediaLib(table->record->buffer, &record);
  return record;
}

void DB_PutMediaLib(DbTable* table, const DbMediaLibRecord& record) {
  DB_EncodeMediaLib(record, table->record->buffer);
}

DbTable* DB_NewMediaLibTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitMediaLibTable(table, db, key_number);
  return table;
}

void DB_InitMediaLibTable(DbTable* table, Database* db, int16_t key_number) {
  DB_InitLibraryTable(table, db, key_number, &kMethods, kMediaLibTypeCode,
                      kMediaLibRecordLength);
}

// Only the type-code key gets a value here; for another key number the value stays as it was, and
// DB_KeyFollowsRecord still runs.
void DB_BuildMediaLibKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kScdTypeCodeKey) DB_BuildTypeCodeKey(key, kMediaLibTypeCode, file);
  DB_KeyFollowsRecord(key, file);
}

// The flag is true for just the key that DB_BuildMediaLibKey can fill, so the two conditions must
// change together.
Status DB_UpdateMediaLibKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdTypeCodeKey);
}

int DB_PrintMediaLibTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBMEDIA_LIB", out);
  return 0;
}

int DB_PrintMediaLibRecord(DbTable* table, std::FILE* out) {
  const DbMediaLibRecord r = DB_GetMediaLib(table);
  // The column is worked out from this list, so a label added to the dump belongs here as well.
  RecordDump dump(out, DB_LabelColumn({"Library name", "Is Active", "Rotation type",
                                       "First media set id", "Last media set id",
                                       "Active media sets", "Current rot state",
                                       "Current media set", "Auto job id",
                                       "Last auto completed?", "Did auto rotate?",
                                       "Last rotation time", "Last session id",
                                       "Last auto failed?", "Time created",
                                       "Time deactivated"}));
  dump.BlankLine();
  dump.Text("Library name", reinterpret_cast<const uint8_t*>(r.library_name),
            sizeof(r.library_name));
  dump.Bool("Is Active", r.is_active);
  dump.Format("Rotation type", "%s <Value = %d>", RotationTypeName(r.rotation_type),
              r.rotation_type);
  dump.Unsigned("First media set id", r.first_media_set);
  dump.Unsigned("Last media set id", r.last_media_set);
  dump.Unsigned("Active media sets", r.active_media_sets);
  dump.Format("Current rot state", "0x%04x", static_cast<unsigned>(r.rotation_state));
  dump.Unsigned("Current media set", r.current_media_set);
  // Only the job's number and moment are stored; the other members are zeroed to give the
  // formatter a whole OperationId.
  OperationId id{r.auto_job_number, r.auto_job_moment, 0, {0, 0, 0}};
  char id_text[kOperationIdBaseLength + 1];
  ORV_FormatOperationIdBase(&id, id_text);
  dump.Line("Auto job id", id_text);
  dump.Bool("Last auto completed?", r.last_auto_completed);
  dump.Bool("Did auto rotate?", r.did_auto_rotate);
  LibraryTime(dump, "Last rotation time", r.last_rotation_time);
  dump.Unsigned("Last session id", r.last_session_id);
  dump.Bool("Last auto failed?", r.last_auto_failed);
  LibraryTime(dump, "Time created", r.time_created);
  LibraryTime(dump, "Time deactivated", r.time_deactivated);
  return 0;
}

// Tests the flag in the raw buffer without decoding the record, which works because a single byte
// has no byte order. Any non-zero value counts as active.
bool DB_IsMediaLibActive(DbTable* table, const uint8_t*) {
  return table->record->buffer[offsetof(DbMediaLibRecord, is_active)] != 0;
}

void DB_FilterMediaLibActive(DbTable* table) {
  DB_AddFilter(table, DB_NewFilter(10, DB_IsMediaLibActive, nullptr, 0));
}

}  // namespace orv
