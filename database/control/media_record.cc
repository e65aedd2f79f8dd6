/*
 * Converts a medium's 248-byte record between its stored bytes and a DbMediaRecord, sets up the
 * DBMEDIA table with its three keys, and prints a record with derived answers beside the stored
 * fields. A change runs from get, through the caller's copy, to put, and then to a table write
 * made by the caller. Key values are built from the raw buffer, not from a decoded copy, so a put
 * must come before any search or write that relies on new values. The key numbers appear in the
 * key list, the key builder and the key update, and these three must agree.
 */
#include "database/control/media_record.h"

#include <cstring>

#include "database/control/media_ops.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_codec_real.h"
#include "database/core/record_dump.h"
#include "runtime/byte_order.h"
#include "runtime/status.h"

namespace orv {
namespace {

// Each call names its own offset, so the order of the lines does not matter, but leaving one out
// does: DB_GetMedia starts from an uninitialised record and relies on every byte being filled.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbMediaRecord;
  io(offsetof(T, identifier), r.identifier);
  io(offsetof(T, media_set_id), r.media_set_id);
  io(offsetof(T, updates), r.updates);
  io(offsetof(T, last_file_set), r.last_file_set);
  io(offsetof(T, last_operation), r.last_operation);
  io(offsetof(T, is_suspect), r.is_suspect);
  io(offsetof(T, is_retired), r.is_retired);
  io(offsetof(T, needs_labelling), r.needs_labelling);
  io(offsetof(T, needs_ckpt_cleaned), r.needs_ckpt_cleaned);
  io(offsetof(T, media_type), r.media_type);
  io(offsetof(T, overwrite_type), r.overwrite_type);
  io(offsetof(T, last_format_time), r.last_format_time);
  io(offsetof(T, last_update_time), r.last_update_time);
  io(offsetof(T, last_access_time), r.last_access_time);
  io(offsetof(T, last_clean_time), r.last_clean_time);
  io(offsetof(T, last_copy_time), r.last_copy_time);
  // Doubles go through DB_RealField, while integers and byte arrays use io directly; a new double
  // field should follow suit.
  DB_RealField(io, offsetof(T, total_space), r.total_space);
  DB_RealField(io, offsetof(T, save_space), r.save_space);
  DB_RealField(io, offsetof(T, ckpt_space), r.ckpt_space);
  DB_RealField(io, offsetof(T, free_space), r.free_space);
  io(offsetof(T, prefix), r.prefix);
  io(offsetof(T, label), r.label);
  io(offsetof(T, notes), r.notes);
  io(offsetof(T, bar_code), r.bar_code);
  // The pads travel with the fields, so rewriting a record keeps the bytes stored in them.
  io(offsetof(T, pad161), r.pad161);
  io(offsetof(T, total_opens), r.total_opens);
  io(offsetof(T, total_passes), r.total_passes);
  io(offsetof(T, total_overwrites), r.total_overwrites);
  io(offsetof(T, pad180), r.pad180);
  DB_RealField(io, offsetof(T, bytes_written), r.bytes_written);
  DB_RealField(io, offsetof(T, compressed_bytes_written), r.compressed_bytes_written);
  DB_RealField(io, offsetof(T, bytes_read), r.bytes_read);
  DB_RealField(io, offsetof(T, units_written), r.units_written);
  io(offsetof(T, corrected_write_errors), r.corrected_write_errors);
  io(offsetof(T, pad220), r.pad220);
  DB_RealField(io, offsetof(T, units_read), r.units_read);
  io(offsetof(T, corrected_read_errors), r.corrected_read_errors);
  io(offsetof(T, write_error_limit), r.write_error_limit);
  io(offsetof(T, read_error_limit), r.read_error_limit);
  io(offsetof(T, total_hard_errors), r.total_hard_errors);
  io(offsetof(T, hard_errors_since_overwrite), r.hard_errors_since_overwrite);
  io(offsetof(T, pad243), r.pad243);
}

// Positional, in the order of DbRecordMethods. Unlike library records, media have their own check,
// which runs the default check itself before looking at the media set.
constexpr DbRecordMethods kMethods = {DB_PrintMediaTypeName, DB_PrintMediaRecord,
                                      DB_UpdateMediaKey, DB_BuildMediaKey, DB_CheckMediaRecord};

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// The 12 identity bytes in the hex-dump form of status extra data, their
// address shown as the field's offset in the record (never a memory address).
void DumpNotes(std::FILE* out, const uint8_t* notes, int column) {
  // The width is passed through the asterisk, so that this label lines up with those printed by
  // RecordDump.
  std::fprintf(out, "\n  %-*s:  ", column, "Notes");
  STATUS_PrintHexDump(notes, kMediaNotesSize, offsetof(DbMediaRecord, notes), out);
}

}  // namespace

// Needs all kMediaRecordLength bytes to be readable, since the last pad runs up to offset 248.
void DB_DecodeMedia(const uint8_t* bytes, DbMediaRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

void DB_EncodeMedia(const DbMediaRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

DbMediaRecord DB_GetMedia(const DbTable* table) {
  DbMediaRecord record;
  DB_DecodeMedia(table->record->buffer, &record);
  return record;
}

// Replaces the whole buffer, not just the changed fields. To alter one field, start from
// DB_GetMedia; a record that is mostly zero would wipe the rest and is only good for setting up a
// search.
void DB_PutMedia(DbTable* table, const DbMediaRecord& record) {
  DB_EncodeMedia(record, table->record->buffer);
}

DbTable* DB_NewMediaTable(Database* db, int16_t key_number) {
  return DB_NewTableOf<DB_InitMediaTable>(db, key_number);
}

void DB_InitMediaTable(DbTable* table, Database* db, int16_t key_number) {
  // Key lengths must match what DB_BuildMediaKey stores: 2 bytes for the identifier and the full
  // field width for the two texts. Only the bar code key passes true last, as the one key that
  // allows duplicates.
  DBKEY** keys = DB_NewKeyList({DB_NewKey(db, kMediaIdKey, 2, false, false),
                                DB_NewKey(db, kMediaLabelKey, kMediaLabelSize, false, false),
                                DB_NewKey(db, kMediaBarCodeKey, kMediaBarCodeSize, false, true)});
  DB_InitTable(table, &kMethods, keys,
               DB_NewDataFile(db, false, kScdMediaFile, kMediaRecordLength), key_number);
}

void DB_BuildMediaKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  const uint8_t* record = file->buffer;
  switch (key->file_number) {
    case kMediaIdKey:
      DB_ClearKeyValue(key);
      // The record holds the identifier little-endian, but the key needs it big-endian so that
      // comparing bytes from the left gives numeric order. 255 becomes 00 FF and 256 becomes 01
      // 00, which sort correctly; in stored order they would be FF 00 and 00 01, the wrong way
      // round.
      StoreBe16(key->value, LoadLe16(record + offsetof(DbMediaRecord, identifier)));
      break;
    case kMediaLabelKey:
      DB_PutKeyText(key, 0, record + offsetof(DbMediaRecord, label), kMediaLabelSize);
      break;
    case kMediaBarCodeKey:
      DB_PutKeyText(key, 0, record + offsetof(DbMediaRecord, bar_code), kMediaBarCodeSize);
      break;
    // An unknown key number leaves the value as it was; the call after the switch is made
    // regardless.
    default:
      break;
  }
  DB_KeyFollowsRecord(key, file);
}

// The flag says whether the key is one of the three that DB_BuildMediaKey fills, so a fourth key
// has to be added in both places.
Status DB_UpdateMediaKey(DbTable* table, DBKEY* key) {
  const int16_t n = key->file_number;
  return DB_UpdateCatalogueKey(table, key,
                               n == kMediaIdKey || n == kMediaLabelKey || n == kMediaBarCodeKey);
}

int DB_PrintMediaTypeName(DbTable*, std::FILE* out) {
  return DB_PrintTypeNameOf(out, "DBMEDIA");
}

// Values outside 1 to 4, including the 0 of a zeroed record, give "UNKNOWN".
const char* DB_OverwriteTypeName(uint32_t overwrite_type) {
  switch (overwrite_type) {
    case kOverwriteWriteOnce: return "WRITE ONCE";
    case kOverwriteAppendOnly: return "APPEND ONLY";
    case kOverwriteFollowing: return "OVERWRITE FOLLOWING";
    case kOverwriteSelective: return "OVERWRITE SELECTIVE";
    default: return "UNKNOWN";
  }
}

int DB_PrintMediaRecord(DbTable* table, std::FILE* out) {
  const DbMediaRecord r = DB_GetMedia(table);
  // Asked once, ahead of the printing, because the answer can depend on the current library's
  // DBARCHIVE record and not on this medium alone. The three "Allows" lines share the result.
  const bool mixed = DB_MediumAllowsMixedUsage(table);
  // Holds the labels printed through dump and by DumpNotes, so that the values share one column;
  // keep it in step with the lines below.
  const int column = DB_LabelColumn(
      {"Identifier", "Prefix", "Label", "Media Set Id", "Media Type", "Is Suspect", "Is Retired",
       "Needs Ckpt Cleaned", "Needs Labelling", "Overwrite Type", "Is Write Once",
       "Is Append Only", "Needs Copying", "Allows Mixed Usage", "Allows Saves", "Allows Ckpts",
       "Save Space", "Ckpt Space", "Free Space", "Total Space", "# of Updates", "Last File Set",
       "Last Operation", "Last Format Time", "Last Update Time", "Last Access Time",
       "Last Clean Time", "Last Copy Time", "Notes", "Bar Code", "Bytes Written",
       "Compressed Bytes Written", "Bytes Read", "Units Written", "Corrected Write Errors",
       "Write Error Limit (percent)", "Units Read", "Corrected Read Errors",
       "Read Error Limit (percent)", "Hard Errors Since Last Overwrite", "Total Hard Errors",
       "Total Opens", "Total Passes", "Total Overwrites"});
  RecordDump dump(out, column);
  dump.Unsigned("Identifier", r.identifier);
  dump.Text("Prefix", Bytes(r.prefix), sizeof(r.prefix));
  dump.Text("Label", Bytes(r.label), sizeof(r.label));
  dump.Unsigned("Media Set Id", r.media_set_id);
  dump.Unsigned("Media Type", r.media_type);
  dump.Bool("Is Suspect", r.is_suspect);
  dump.Bool("Is Retired", r.is_retired);
  dump.Bool("Needs Ckpt Cleaned", r.needs_ckpt_cleaned);
  dump.Bool("Needs Labelling", r.needs_labelling);
  dump.Line("Overwrite Type", DB_OverwriteTypeName(r.overwrite_type));
  dump.Bool("Is Write Once", r.overwrite_type == kOverwriteWriteOnce);
  dump.Bool("Is Append Only", r.overwrite_type == kOverwriteAppendOnly);
  // Derived, not stored: a copy is due when the last update is later than the last copy. A medium
  // updated at 1000 and never copied (0) needs one, while equal times do not. The comparison is
  // signed, like the expiry test of the checkpoint purge.
  dump.Bool("Needs Copying",
            static_cast<int32_t>(r.last_copy_time) < static_cast<int32_t>(r.last_update_time));
  dump.Bool("Allows Mixed Usage", mixed);
  // Where mixing is not allowed, the space in use decides. An empty medium allows both kinds; with
  // checkpoint space 5 and save space 0 it allows checkpoints only, and with save space 5 it
  // allows saves only, even if checkpoint space is in use too.
  dump.Bool("Allows Saves", mixed || r.save_space != 0 || r.ckpt_space == 0);
  dump.Bool("Allows Ckpts", mixed || r.save_space == 0);
  dump.Format("Save Space", "%lf", r.save_space);
  dump.Format("Ckpt Space", "%lf", r.ckpt_space);
  dump.Format("Free Space", "%lf", r.free_space);
  dump.Format("Total Space", "%lf", r.total_space);
  dump.Signed("# of Updates", r.updates);
  dump.Unsigned("Last File Set", r.last_file_set);
  dump.Unsigned("Last Operation", r.last_operation);
  dump.Time("Last Format Time", r.last_format_time);
  dump.Time("Last Update Time", r.last_update_time);
  dump.Time("Last Access Time", r.last_access_time);
  dump.Time("Last Clean Time", r.last_clean_time);
  dump.Time("Last Copy Time", r.last_copy_time);
  // The notes are binary identity bytes, so they are dumped in hexadecimal instead of being
  // printed as text.
  DumpNotes(out, r.notes, column);
  dump.Text("Bar Code", Bytes(r.bar_code), sizeof(r.bar_code));
  // This heading has no value and goes straight to the stream, with its own line break in front as
  // in DumpNotes.
  std::fputs("\n  Statistics:", out);
  dump.ByteCount("Bytes Written", r.bytes_written);
  dump.ByteCount("Compressed Bytes Written", r.compressed_bytes_written);
  dump.ByteCount("Bytes Read", r.bytes_read);
  // Unit counts are stored as doubles but are whole numbers in meaning, hence no decimals.
  dump.Format("Units Written", "%.0lf", r.units_written);
  dump.Unsigned("Corrected Write Errors", r.corrected_write_errors);
  // The limit is stored in hundredths of a percent, so 150 prints as 1.50 and 5 as 0.05. Dividing
  // by 100.0 rather than 100 keeps the fraction.
  dump.Format("Write Error Limit (percent)", "%04.2lf", r.write_error_limit / 100.0);
  dump.Format("Units Read", "%.0lf", r.units_read);
  dump.Unsigned("Corrected Read Errors", r.corrected_read_errors);
  dump.Format("Read Error Limit (percent)", "%04.2lf", r.read_error_limit / 100.0);
  dump.Unsigned("Hard Errors Since Last Overwrite", r.hard_errors_since_overwrite);
  dump.Unsigned("Total Hard Errors", r.total_hard_errors);
  dump.Unsigned("Total Opens", r.total_opens);
  dump.Unsigned("Total Passes", r.total_passes);
  dump.Unsigned("Total Overwrites", r.total_overwrites);
  return 0;
}

}  // namespace orv
