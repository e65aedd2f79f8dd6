/*
 * Converts, indexes, prints and filters notification entries. An identifier is stored with 100
 * added: the key is built from the stored value and its range is given in stored values, while the
 * printout and the recipient filter take the 100 off again. Decoding and encoding share one field
 * list, and the filter reads the stored bytes directly without decoding the record.
 */
#include "database/control/notify_record.h"

#include "database/check/db_check.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

// Padding and reserved bytes are listed as well, so getting a record and putting it back keeps
// them.
template <class Io, class R>
void Fields(Io& io, R& r) {
  using T = DbNotifyRecord;
  io(offsetof(T, user_name), r.user_name);
  io(offsetof(T, server_name), r.server_name);
  io(offsetof(T, email_name), r.email_name);
  io(offsetof(T, stored_identifier), r.stored_identifier);
  io(offsetof(T, user_type), r.user_type);
  io(offsetof(T, pad385), r.pad385);
  io(offsetof(T, send_mask), r.send_mask);
  io(offsetof(T, mail_mask), r.mail_mask);
  io(offsetof(T, reserved390), r.reserved390);
}

constexpr DbRecordMethods kMethods = {DB_PrintNotifyTypeName, DB_PrintNotifyRecord,
                                      DB_UpdateNotifyKey, DB_BuildNotifyKey,
                                      DB_DefaultCheckRecord};

constexpr const char* kSendLabel = "Notify by SEND messages on:";
constexpr const char* kMailLabel = "Notify by E-mail on:";

// One line per set severity bit (the first on the label's line), or "None".
void DumpMask(RecordDump& dump, const char* label, uint16_t mask) {
  static constexpr struct {
    uint16_t bit;
    const char* name;
  } kBits[] = {{kNotifyNote, "Note"}, {kNotifyWarning, "Warning"}, {kNotifyError, "Error"}};
  bool first = true;
  for (const auto& entry : kBits) {
    if ((mask & entry.bit) == 0) continue;
    // Mask 0x05 gives "Note" beside the label and "Error" on a second line with an empty label.
    dump.Line(first ? label : "", entry.name);
    first = false;
  }
  // Still true when no known bit was set, so a mask of 0x08 prints "None" just as 0 does.
  if (first) dump.Line(label, "None");
}

// Taking the array by reference lets the compiler deduce its size, 257 for user_name; a plain
// pointer would not compile.
template <size_t N>
void DumpText(RecordDump& dump, const char* label, const char (&field)[N]) {
  dump.Text(label, reinterpret_cast<const uint8_t*>(field), N);
}

}  // namespace

void DB_DecodeNotify(const uint8_t* bytes, DbNotifyRecord* record) {
  LeDecoder io{bytes};
  Fields(io, *record);
}

void DB_EncodeNotify(const DbNotifyRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  Fields(io, record);
}

DbNotifyRecord DB_GetNotify(const DbTable* table) {
  DbNotifyRecord record;
  DB_DecodeNotify(table->record->buffer, &record);
  return record;
}

// Writes the bytes only; the length of the working record stays as it was.
void DB_PutNotify(DbTable* table, const DbNotifyRecord& record) {
  DB_EncodeNotify(record, table->record->buffer);
}

void DB_InitNotifyTable(DbTable* table, Database* db, int16_t key_number) {
  DBKEY* key = DB_NewKey(db, kScdSingletonKey, kScdSingletonKeyLength, false, false);
  // The bounds are stored values: 100 to 1000 stands for identifiers 0 to 900.
  DB_SetKeyRange(key, kNotifyLowestStored, kNotifyHighestStored);
  DB_InitTable(table, &kMethods, DB_NewKeyList({key}),
               DB_NewDataFile(db, true, kScdVarFile, kNotifyRecordLength), key_number);
}

void DB_BuildNotifyKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kScdSingletonKey) {
    DB_ClearKeyValue(key);
    // Identifier 11 is stored as 111, which is 6F 00 in the record and 00 6F in the key.
    StoreBe16(key->value, LoadLe16(file->buffer + offsetof(DbNotifyRecord, stored_identifier)));
  }
  DB_KeyFollowsRecord(key, file);
}

Status DB_UpdateNotifyKey(DbTable* table, DBKEY* key) {
  return DB_UpdateCatalogueKey(table, key, key->file_number == kScdSingletonKey);
}

int DB_PrintNotifyTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBNOTIFY", out);
  return 0;
}

int DB_PrintNotifyRecord(DbTable* table, std::FILE* out) {
  const DbNotifyRecord r = DB_GetNotify(table);
  RecordDump dump(out, DB_LabelColumn({"Identifier", "User Name", "Server Name", "E-mail Name",
                                       "User type", kSendLabel, kMailLabel}));
  dump.BlankLine();
  dump.Signed("Identifier", DB_NotifyIdentifier(r));
  DumpText(dump, "User Name", r.user_name);
  DumpText(dump, "Server Name", r.server_name);
  DumpText(dump, "E-mail Name", r.email_name);
  switch (r.user_type) {
    case kNotifyAdmin: dump.Line("User type", "Admin"); break;
    case kNotifyOperator: dump.Line("User type", "Operator"); break;
    // Other values, including the 3 of kNotifyServiceAccount, are shown as a number.
    default: dump.Format("User type", "Unknown <Value = %d>", r.user_type); break;
  }
  DumpMask(dump, kSendLabel, r.send_mask);
  DumpMask(dump, kMailLabel, r.mail_mask);
  return 0;
}

bool DB_IsNotifyUser(DbTable* table, const uint8_t*) {
  // The cast restores the sign, so a stored value with its top bit set counts as negative and
  // fails the test.
  const auto stored = static_cast<int16_t>(
      LoadLe16(table->record->buffer + offsetof(DbNotifyRecord, stored_identifier)));
  // Stored 111 gives 11 and passes; stored 101 gives 1, the SNMP entry, and does not. The
  // subtraction is done in int, so it cannot wrap.
  return stored - kNotifyStoredOffset >= kNotifyFirstUser;
}

void DB_FilterNotifyUsers(DbTable* table) {
  DB_AddFilter(table, DB_NewFilter(10, DB_IsNotifyUser, nullptr, 0));
}

}  // namespace orv
