/*
 * Converts sessions between the 192-byte stored form and DbSessionRecord, and supplies the key,
 * print, check and filter operations of the session table. The operations share the table's
 * working buffer: DB_GetSession decodes a copy of it, and DB_PutSession encodes a changed copy
 * back into it. Nothing reaches the data file until the record is written, as
 * DB_CheckSessionRecord does after it clears a rotation bit. The table is built with kMethods,
 * through which the database core gets at the print, key and check functions.
 */
#include "database/control/session_record.h"

#include <cstring>

#include "database/check/db_check.h"
#include "database/core/db_status.h"
#include "database/control/media_record.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_codec_real.h"
#include "database/core/record_dump.h"
#include "foundation/date_time.h"
#include "foundation/message_text.h"
#include "foundation/operation_id.h"
#include "foundation/status_routing.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "foundation/operation_codes.h"

namespace orv {
namespace {

// One field list serves both directions: DB_DecodeSession passes a decoder with a writable record,
// DB_EncodeSession an encoder with a const one. A field added or moved here therefore changes
// reading and writing together. Offsets come from the struct itself, whose layout the header's
// assertions pin to the stored one.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbSessionRecord;
  io(offsetof(T, identifier), r.identifier);
  io(offsetof(T, media_id), r.media_id);
  io(offsetof(T, volume_id), r.volume_id);
  io(offsetof(T, label), r.label);
  io(offsetof(T, operation_id), r.operation_id);
  io(offsetof(T, op_code), r.op_code);
  // Padding and reserved bytes are listed like real fields, so the list covers all 192 bytes.
  // Whatever a stored record holds there then survives a decode, a change and an encode.
  io(offsetof(T, pad66), r.pad66);
  io(offsetof(T, rotation_bit), r.rotation_bit);
  io(offsetof(T, files), r.files);
  io(offsetof(T, pad76), r.pad76);
  // The three doubles (this one, total_bytes_read and total_units_read) go through DB_RealField
  // instead of being handed to io directly.
  DB_RealField(io, offsetof(T, size), r.size);
  io(offsetof(T, start_time), r.start_time);
  io(offsetof(T, end_time), r.end_time);
  io(offsetof(T, tracking_name_space), r.tracking_name_space);
  io(offsetof(T, is_trapped), r.is_trapped);
  io(offsetof(T, pad101), r.pad101);
  io(offsetof(T, elapsed_write_time), r.elapsed_write_time);
  io(offsetof(T, bytes_written), r.bytes_written);
  io(offsetof(T, compressed_bytes_written), r.compressed_bytes_written);
  io(offsetof(T, read_accesses), r.read_accesses);
  io(offsetof(T, total_verifies), r.total_verifies);
  io(offsetof(T, pad122), r.pad122);
  io(offsetof(T, bytes_read_last_access), r.bytes_read_last_access);
  io(offsetof(T, elapsed_time_last_read), r.elapsed_time_last_read);
  io(offsetof(T, pad132), r.pad132);
  DB_RealField(io, offsetof(T, total_bytes_read), r.total_bytes_read);
  io(offsetof(T, total_elapsed_read_time), r.total_elapsed_read_time);
  io(offsetof(T, units_written), r.units_written);
  io(offsetof(T, corrected_write_errors), r.corrected_write_errors);
  io(offsetof(T, pad154), r.pad154);
  io(offsetof(T, units_read_last_access), r.units_read_last_access);
  io(offsetof(T, corrected_read_errors_last_access), r.corrected_read_errors_last_access);
  io(offsetof(T, pad162), r.pad162);
  DB_RealField(io, offsetof(T, total_units_read), r.total_units_read);
  io(offsetof(T, total_corrected_read_errors), r.total_corrected_read_errors);
  io(offsetof(T, total_hard_errors), r.total_hard_errors);
  io(offsetof(T, reserved182), r.reserved182);
}

// The entries are matched by position. The first two have the same signature, so the compiler
// would not notice if they were swapped.
constexpr DbRecordMethods kMethods = {DB_PrintSessionTypeName, DB_PrintSessionRecord,
                                      DB_UpdateSessionKey, DB_BuildSessionKey,
                                      DB_CheckSessionRecord};

// Gives null for an unlisted value; the caller then prints the number itself.
const char* NameSpaceName(int32_t name_space) {
  switch (name_space) {
    case 0: return "DOS";
    case 1: return "MAC";
    case 2: return "NFS";
    case 3: return "FTAM";
    case 4: return "OS/2";
    default: return nullptr;
  }
}

// Takes a double so that the 32-bit file count and the floating-point size can share it; a
// uint32_t converts to double without loss.
std::string ByteCountText(double count) {
  char text[17];
  PTM_FormatByteCount(&count, text, sizeof(text));
  return text;
}

// Compares the stored bytes in place, without decoding the whole record. Both sides are read as
// unsigned, which does not affect equality: volume -1 is 0xFFFF in the record and in the argument
// alike.
bool IsSessionOfVolume(DbTable* table, const uint8_t* argument) {
  return LoadLe16(table->record->buffer + offsetof(DbSessionRecord, volume_id)) ==
         LoadLe16(argument);
}

}  // namespace

void DB_DecodeSession(const uint8_t* bytes, DbSessionRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

void DB_EncodeSession(const DbSessionRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

// The result is a copy, so changing it leaves the table's working record alone until DB_PutSession
// is called.
DbSessionRecord DB_GetSession(const DbTable* table) {
  DbSessionRecord record;
  DB_DecodeSession(table->record->buffer, &record);
  return record;
}

void DB_PutSession(DbTable* table, const DbSessionRecord& record) {
  DB_EncodeSession(record, table->record->buffer);
}

DbTable* DB_NewSessionTable(Database* db, int16_t key_number) {
  return DB_NewTableOf<DB_InitSessionTable>(db, key_number);
}

// The key lengths must match what DB_BuildSessionKey stores: 4 bytes for two 16-bit numbers, 2
// bytes for the identifier alone.
void DB_InitSessionTable(DbTable* table, Database* db, int16_t key_number) {
  DBKEY** keys = DB_NewKeyList({DB_NewKey(db, kSessionMediaKey, 4, false, false),
                                DB_NewKey(db, kSessionIdKey, 2, false, false)});
  DB_InitTable(table, &kMethods, keys,
               DB_NewDataFile(db, false, kScdSessionFile, kSessionRecordLength), key_number);
}

// Record fields are little-endian but key values are stored big-endian, so that comparing bytes
// gives numeric order. Identifiers 255 and 256 become 00 FF and 01 00, which sort correctly; as
// little-endian FF 00 and 00 01 they would not. Medium 1 with identifier 258 gives the media key
// 00 01 01 02. For any other key file the value is left as it is, yet the key is still tied to the
// record at the end.
void DB_BuildSessionKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  const uint8_t* record = file->buffer;
  const uint16_t identifier = LoadLe16(record + offsetof(DbSessionRecord, identifier));
  if (key->file_number == kSessionMediaKey) {
    DB_ClearKeyValue(key);
    StoreBe16(key->value, LoadLe16(record + offsetof(DbSessionRecord, media_id)));
    StoreBe16(key->value + 2, identifier);
  } else if (key->file_number == kSessionIdKey) {
    DB_ClearKeyValue(key);
    StoreBe16(key->value, identifier);
  }
  DB_KeyFollowsRecord(key, file);
}

// The condition names the same two key files that DB_BuildSessionKey can fill, so a new key has to
// be added in both places.
Status DB_UpdateSessionKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(
      table, key, key->file_number == kSessionMediaKey || key->file_number == kSessionIdKey);
}

int DB_PrintSessionTypeName(DbTable*, std::FILE* out) {
  return DB_PrintTypeNameOf(out, "DBSESSION");
}

void DB_PrintSessionOpCode(uint16_t op_code, std::FILE* out) {
  const uint32_t message_id = OPCODE_MessageId(op_code);
  std::fprintf(out, "%d  (Rsc Id = %d)  ", op_code, static_cast<int>(message_id));
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(1, message_id, &data, &length);
  if (status) {
    std::fputs("(UNKNOWN)", out);
    // Reporting takes over the status, and the print goes on with the placeholder text; there is
    // no message buffer to free on this path.
    EH_ReportStatus(STATUS_GetReporter(), std::move(status));
    return;
  }
  const auto* text = static_cast<const char*>(data);
  // The length is bounded twice: by the message's size, since it may lack a terminator, and by the
  // first zero byte, if there is one. Six letters followed by four zero bytes print as six
  // characters.
  std::fprintf(out, "(%.*s)", static_cast<int>(strnlen(text, length)), text);
  MEM_Free(data);
}

int DB_PrintSessionRecord(DbTable* table, std::FILE* out) {
  return DB_PrintSessionRecordAs(table, out, true);
}

int DB_PrintSessionRecordAs(DbTable* table, std::FILE* out, bool cut_short) {
  const DbSessionRecord r = DB_GetSession(table);
  // The column is worked out from every label printed below, including those under Statistics. A
  // new line's label belongs in this list too, or it may not line up with the rest.
  const int column = DB_LabelColumn(
      {"Identifier", "Media ID", "Volume ID", "Label", "Operation ID", "Op Code", "Rotation Bit",
       "Files", "Size", "StartTime", "EndTime", "Tracking NameSpace", "IsTrapped",
       "Bytes Written", "Compressed Bytes Written", "Bytes Read Last Access", "Total Bytes Read",
       "Units Written", "Corrected Write Errors", "Units Read Last Access",
       "Corrected Read Errors Last Access", "Total Units Read", "Total Corrected Read Errors",
       "Total Hard Errors", "Read Accesses", "Total Verifies", "Elapsed Write Time",
       "Elapsed Time Last Read", "Total Elapsed Read Time"});
  RecordDump dump(out, column);
  dump.Unsigned("Identifier", r.identifier);
  dump.Unsigned("Media ID", r.media_id);
  dump.Signed("Volume ID", r.volume_id);
  dump.Text("Label", reinterpret_cast<const uint8_t*>(r.label), sizeof(r.label));
  OperationId id;
  ORV_DecodeOperationId(&id, std::span<const uint8_t, kOperationIdSize>(r.operation_id));
  char id_text[kOperationIdTextLength + 1];
  dump.Line("Operation ID", ORV_FormatOperationId(&id, id_text));
  // This label is laid out by hand with the same column, because DB_PrintSessionOpCode writes its
  // text to the stream in pieces instead of returning it.
  std::fprintf(out, "\n  %-*s:  ", column, "Op Code");
  DB_PrintSessionOpCode(r.op_code, out);
  dump.Unsigned("Rotation Bit", r.rotation_bit);
  dump.Line("Files", ByteCountText(r.files));
  dump.Line("Size", ByteCountText(r.size));
  dump.Time("StartTime", r.start_time);
  // A session's record gets its end time once every data set of the
  // session is recorded in the history: without one the recording was cut
  // short (the counts above are the medium's, not the history's), unless
  // its worker ended between its last data set and the end time.
  if (r.end_time == 0 && cut_short) {
    dump.Line("EndTime", "none: the recording was cut short; the history names only the files "
                         "recorded before");
  } else if (r.end_time == 0) {
    dump.Line("EndTime", "none: the history names every file of the session; its worker "
                         "ended before it wrote the end time");
  } else {
    dump.Time("EndTime", r.end_time);
  }
  if (const char* name = NameSpaceName(r.tracking_name_space)) {
    dump.Line("Tracking NameSpace", name);
  } else {
    dump.Format("Tracking NameSpace", "Unknown %ld", static_cast<long>(r.tracking_name_space));
  }
  dump.Bool("IsTrapped", r.is_trapped);
  std::fputs("\n  Statistics:", out);
  dump.Unsigned("Bytes Written", r.bytes_written);
  dump.Unsigned("Compressed Bytes Written", r.compressed_bytes_written);
  dump.Unsigned("Bytes Read Last Access", r.bytes_read_last_access);
  dump.ByteCount("Total Bytes Read", r.total_bytes_read);
  dump.Unsigned("Units Written", r.units_written);
  dump.Unsigned("Corrected Write Errors", r.corrected_write_errors);
  dump.Unsigned("Units Read Last Access", r.units_read_last_access);
  dump.Unsigned("Corrected Read Errors Last Access", r.corrected_read_errors_last_access);
  dump.Format("Total Units Read", "%.0lf", r.total_units_read);
  dump.Unsigned("Total Corrected Read Errors", r.total_corrected_read_errors);
  dump.Unsigned("Total Hard Errors", r.total_hard_errors);
  dump.Signed("Read Accesses", r.read_accesses);
  dump.Unsigned("Total Verifies", r.total_verifies);
  dump.Duration("Elapsed Write Time", r.elapsed_write_time);
  dump.Duration("Elapsed Time Last Read", r.elapsed_time_last_read);
  dump.Duration("Total Elapsed Read Time", r.total_elapsed_read_time);
  return 0;
}

// Puts the volume number into the record's own little-endian form, which is what IsSessionOfVolume
// compares against.
void DB_FilterSessionsOfVolume(DbTable* table, int16_t volume_id) {
  uint8_t argument[2];
  StoreLe16(argument, static_cast<uint16_t>(volume_id));
  DB_AddFilter(table, DB_NewFilter(10, IsSessionOfVolume, argument, sizeof(argument)));
}

Status DB_CheckSessionRecord(DbTable* table, DbCheck* check, uint32_t* repaired) {
  *repaired = 0;
  // The default check runs first, and its failure ends the check before the medium is looked up.
  Status status = DB_DefaultCheckRecord(table, check, repaired);
  if (status) return status;

  DbSessionRecord session = DB_GetSession(table);
  // A separate table is used for the lookup, so the session table keeps its own working record.
  // Only the identifier of the otherwise zeroed media record is filled in, as the search goes by
  // kMediaIdKey.
  DbTable* media = DB_NewCheckLookupTable(table, DB_NewMediaTable, kMediaIdKey);
  DbMediaRecord medium{};
  medium.identifier = session.media_id;
  DB_PutMedia(media, medium);
  status = DB_FindRecord(media, DB_FindKey, nullptr);
  if (!status) {
    // The bit is tested as well, so that a session already cleared is not written again on every
    // check. Clearing it leaves *repaired as the default check set it.
    if (DB_GetMedia(media).is_retired != 0 && session.rotation_bit != 0) {
      session.rotation_bit = 0;
      DB_PutSession(table, session);
      status = DB_WriteTableRecord(table);
    }
  } else if (status.code() == kDbNotFound) {
    // Not finding the medium is an expected result here, so its status is dropped before the
    // variable is used for the deletion.
    status.reset();
    status = DB_DeleteTableRecord(table);
    if (!status) {
      *repaired = 1;
      // The label comes from the decoded copy, so the report does not depend on what the table's
      // buffer holds after the deletion.
      const std::string label(DB_FieldText(reinterpret_cast<const uint8_t*>(session.label),
                                           sizeof(session.label)));
      status = DB_ReportSessionOfMissingMedium(check, session.media_id, label.c_str());
    }
  }
  // Lookup errors other than a missing record also arrive here and are returned, after the lookup
  // table is released. A return placed above this line would leak it.
  DB_DeleteTable(media);
  return status;
}

}  // namespace orv
