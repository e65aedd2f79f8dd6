/*
 * Converts media set records between their stored bytes and DbMediaSetRecord, and supplies the
 * callbacks that generic table code needs to print and index them. One field list drives both
 * directions, so decoding and encoding share a layout. Get and Put carry the record out of and
 * into the table's working buffer, and adding a set goes through both before the write.
 */
#include "database/control/media_set_record.h"

#include <algorithm>
#include <cstring>

#include "database/check/db_check.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

// The record type is a template parameter so that the list accepts a const record when encoding. A
// new field must be listed here too, or it is neither loaded nor stored.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbMediaSetRecord;
  io(offsetof(T, identifier), r.identifier);
  io(offsetof(T, sequence), r.sequence);
  io(offsetof(T, media_ever_in_set), r.media_ever_in_set);
  io(offsetof(T, pad6), r.pad6);
  io(offsetof(T, last_rotation_time), r.last_rotation_time);
  io(offsetof(T, last_automatic_time), r.last_automatic_time);
  io(offsetof(T, label), r.label);
}

// The entries are positional. The two print functions have the same signature, so swapping them
// would still compile.
constexpr DbRecordMethods kMethods = {DB_PrintMediaSetTypeName, DB_PrintMediaSetRecord,
                                      DB_UpdateMediaSetKey, DB_BuildMediaSetKey,
                                      DB_DefaultCheckRecord};

}  // namespace

void DB_DecodeMediaSet(const uint8_t* bytes, DbMediaSetRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

void DB_EncodeMediaSet(const DbMediaSetRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

DbMediaSetRecord DB_GetMediaSet(const DbTable* table) {
  // The zeroed buffer supplies whatever a short record lacks: with a length of 16, the label reads
  // as all zeros. A longer record is cut at 52 bytes.
  uint8_t bytes[kMediaSetRecordLength] = {};
  std::memcpy(bytes, table->record->buffer,
              std::min<size_t>(table->record->length, kMediaSetRecordLength));
  DbMediaSetRecord record;
  DB_DecodeMediaSet(bytes, &record);
  return record;
}

void DB_PutMediaSet(DbTable* table, const DbMediaSetRecord& record) {
  DB_EncodeMediaSet(record, table->record->buffer);
  // The encoder has just filled all 52 bytes, so a length left from a shorter record would no
  // longer match the contents.
  table->record->length = kMediaSetRecordLength;
}

DbTable* DB_NewMediaSetTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitMediaSetTable(table, db, key_number);
  return table;
}

void DB_InitMediaSetTable(DbTable* table, Database* db, int16_t key_number) {
  // The length 2 of each key matches the two bytes that DB_BuildMediaSetKey stores.
  DBKEY** keys = DB_NewKeyList({DB_NewKey(db, kMediaSetIdKey, 2, false, false),
                                DB_NewKey(db, kMediaSetSequenceKey, 2, false, false)});
  DB_InitTable(table, &kMethods, keys,
               DB_NewDataFile(db, true, kScdVarFile, kMediaSetRecordLength), key_number);
}

void DB_BuildMediaSetKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  const uint8_t* record = file->buffer;
  if (key->file_number == kMediaSetIdKey) {
    DB_ClearKeyValue(key);
    // The record is little-endian and the key big-endian, so the bytes change places: identifier
    // 0x0102 is 02 01 in the record and 01 02 in the key.
    StoreBe16(key->value, LoadLe16(record + offsetof(DbMediaSetRecord, identifier)));
  } else if (key->file_number == kMediaSetSequenceKey) {
    DB_ClearKeyValue(key);
    StoreBe16(key->value, LoadLe16(record + offsetof(DbMediaSetRecord, sequence)));
  }
  // Runs for other key numbers as well, whose value is left alone.
  DB_KeyFollowsRecord(key, file);
}

Status DB_UpdateMediaSetKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(
      table, key, key->file_number == kMediaSetIdKey || key->file_number == kMediaSetSequenceKey);
}

int DB_PrintMediaSetTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBMEDIA_SET", out);
  return 0;
}

int DB_PrintMediaSetRecord(DbTable* table, std::FILE* out) {
  const DbMediaSetRecord r = DB_GetMediaSet(table);
  // The column is worked out from these labels, so a label added below belongs in this list too.
  RecordDump dump(out, DB_LabelColumn({"Identifier", "Label", "Sequence", "Media Ever In Set",
                                       "Last Rotation Time", "Last Automatic Time"}));
  dump.Unsigned("Identifier", r.identifier);
  dump.Text("Label", reinterpret_cast<const uint8_t*>(r.label), sizeof(r.label));
  dump.Signed("Sequence", r.sequence);
  dump.Signed("Media Ever In Set", r.media_ever_in_set);
  dump.Time("Last Rotation Time", r.last_rotation_time);
  dump.Time("Last Automatic Time", r.last_automatic_time);
  return 0;
}

Status DB_AddMediaSet(DbTable* table) {
  DB_ResetTableRecord(table);
  // Read after the reset and put back whole, so the working record has its full length when it is
  // written. The result is the status of that write.
  DbMediaSetRecord r = DB_GetMediaSet(table);
  r.media_ever_in_set = 0;
  r.last_rotation_time = 0;
  r.last_automatic_time = 0;
  DB_PutMediaSet(table, r);
  return DB_WriteTableRecord(table);
}

}  // namespace orv
