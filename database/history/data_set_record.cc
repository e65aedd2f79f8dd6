/*
 * Converts data set records between their stored little-endian bytes and a struct, and supplies
 * the operations that let the generic table code name, key, dump and check them. Small accessors
 * work straight on the table's working buffer, while larger changes decode the whole record, edit
 * the copy and put it back. The check runs from the named record through both version chains to
 * the deletion marker, re-reading the working record between steps because each may change it. The
 * key update compares the before image with the working record, so both must be in place when it
 * is called.
 */
#include "database/history/data_set_record.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "database/check/db_check.h"
#include "database/core/file_history_db.h"
#include "database/history/path_record.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "database/history/version_record.h"
#include "database/core/db_table_group.h"
#include "foundation/date_time.h"
#include "runtime/path.h"
#include "platform/clock.h"
#include "runtime/byte_order.h"
#include "runtime/location_ops.h"

namespace orv {
namespace {

// One field list serves both directions: the decoder and the encoder are passed in as `io`, so the
// two cannot disagree about an offset. The name is left out because its length varies.
template <class Io, class R>
void FixedFields(Io& io, R& r) {
  using T = DbDataSetRecord;
  io(offsetof(T, path_index), r.path_index);
  io(offsetof(T, name_index), r.name_index);
  io(offsetof(T, flags), r.flags);
  // The padding is carried too, so a record that is decoded and put back keeps these bytes.
  io(offsetof(T, pad10), r.pad10);
  io(offsetof(T, save_rotation_bits), r.save_rotation_bits);
  io(offsetof(T, migrate_day), r.migrate_day);
  io(offsetof(T, pad18), r.pad18);
  io(offsetof(T, save_time), r.save_time);
  io(offsetof(T, checkpoint_time), r.checkpoint_time);
  io(offsetof(T, first_save), r.first_save);
  io(offsetof(T, first_checkpoint), r.first_checkpoint);
}

// The entries are matched by position, so their order has to follow the declaration of
// DbNamedRecordMethods.
constexpr DbNamedRecordMethods kMethods = {
    {DB_PrintDataSetTypeName, DB_PrintDataSetRecord, DB_UpdateDataSetKey, DB_BuildDataSetKey,
     DB_CheckDataSetRecord},
    DB_GetDataSetName,
    DB_DataSetNameText,
    DB_GetDataSetNameIndex,
    DB_SetDataSetNameIndex,
    DB_IsDataSetUnused,
    DB_SetDataSetUnused,
    DB_IsDataSetRehashed,
    DB_SetDataSetRehashed};

// Length of the name held in the buffer, never past the buffer nor the field.
size_t NameLength(const DbDataFile* file) {
  // A buffer that ends at or before the name offset has no name bytes, and the unsigned
  // subtraction below would wrap. With the full 292 bytes, room is 256 and the scan stops at 255,
  // which leaves space for a NUL in a kDataSetNameSize buffer.
  if (file->max_length <= kDataSetNameOffset) return 0;
  const size_t room = file->max_length - kDataSetNameOffset;
  return strnlen(reinterpret_cast<const char*>(file->buffer) + kDataSetNameOffset,
                 room < kDataSetNameSize - 1 ? room : kDataSetNameSize - 1);
}

uint16_t Flags(const DbTable* table) {
  return LoadLe16(table->record->buffer + offsetof(DbDataSetRecord, flags));
}

// Changes one bit in the working buffer and keeps the others; writing the record to the file is
// left to the caller.
void SetFlag(DbTable* table, uint16_t bit, bool on) {
  uint8_t* field = table->record->buffer + offsetof(DbDataSetRecord, flags);
  const uint16_t flags = LoadLe16(field);
  StoreLe16(field, static_cast<uint16_t>(on ? flags | bit : flags & ~bit));
}

// A time as the dump shows it: the date-time type's text, at most 20
// characters.
std::string DumpTime(uint32_t seconds) {
  DateTime when;
  PTM_InitDateTime(&when);
  PTM_SetDateTime(&when, static_cast<int32_t>(seconds));
  char text[21];
  PTM_FormatDateTime(&when, text, sizeof(text), kDumpTimeFormat);
  return text;
}

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

}  // namespace

void DB_DecodeDataSet(const uint8_t* bytes, uint16_t length, DbDataSetRecord* record) {
  // Clearing first means that a record too short to hold the fixed fields decodes as all zeros
  // with an empty name.
  std::memset(record, 0, sizeof(*record));
  if (length < kDataSetNameOffset) return;
  LeDecoder io{bytes};
  FixedFields(io, *record);
  DB_ReadTrailingText(bytes, length, kDataSetNameOffset, record->name, kDataSetNameSize - 1);
}

uint16_t DB_EncodeDataSet(const DbDataSetRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  FixedFields(io, record);
  const size_t n =
      DB_WriteTrailingText(bytes, kDataSetNameOffset, record.name, kDataSetNameSize - 1);
  // The extra byte is the NUL: a name of 5 characters gives 36 + 5 + 1 = 42 bytes.
  return static_cast<uint16_t>(kDataSetNameOffset + n + 1);
}

DbDataSetRecord DB_GetDataSet(const DbTable* table) {
  return DB_GetRecordOf<DbDataSetRecord, DB_DecodeDataSet>(table);
}

void DB_PutDataSet(DbTable* table, const DbDataSetRecord& record) {
  DB_PutRecordOf<DbDataSetRecord, DB_EncodeDataSet>(table, record);
}

void DB_InitDataSetTable(DbTable* table, Database* history, int16_t key_number) {
  DBKEY** keys =
      DB_NewKeyList({DB_NewKey(history, kHistoryDataSetKey, kDataSetKeyLength, false, false)});
  DB_InitTable(table, &kMethods.base, keys,
               DB_NewDataFile(history, true, kHistoryDataSetFile, kDataSetMaxLength), key_number);
  DB_AddSkipUnusedFilter(table);
}

DbTable* DB_NewDataSetTable(Database* history, int16_t key_number) {
  return DB_NewTableOf<DB_InitDataSetTable>(history, key_number);
}

// Looks the directory up through a temporary path table, so the caller's data set table keeps its
// working record. `path` may already hold the directory when the name is then refused.
Status DB_DataSetFullPath(DbTable* data_sets, PathName* path) {
  TablePtr paths(DB_NewPathTable(data_sets->record->database, kHistoryPathKey));
  // Errors met in the temporary table go to the same callback as those of the caller's table.
  paths->error_callback = data_sets->error_callback;
  paths->error_argument = data_sets->error_argument;
  // Both sides are stored little-endian, and the path index has to be in the working record before
  // the find by key.
  StoreLe32(paths->record->buffer + offsetof(DbPathRecord, path_index),
            LoadLe32(data_sets->record->buffer + offsetof(DbDataSetRecord, path_index)));
  Status status = DB_FindRecord(paths.get(), DB_FindKey, nullptr);
  if (status) return status;
  status = DB_PathFromRecord(paths.get(), path);
  if (status) return status;

  // The array starts zeroed and at most 255 bytes are copied, so the name is always terminated.
  char name[kDataSetNameSize] = {};
  std::memcpy(name, data_sets->record->buffer + kDataSetNameOffset,
              NameLength(data_sets->record));
  // A name holding the separator would add more than one component and lead to a different
  // directory.
  if (std::strchr(name, path->separator) != nullptr || PATH_Append(path, name) != 0) {
    return STATUS_New(kDbBadPathText, nullptr, "");
  }
  return nullptr;
}

void DB_CheckDataSetPathText(DbCheck*, DbTable* data_sets, char* buffer, size_t size) {
  // Even the empty text needs one byte. After this the buffer is emptied at once, so a failure
  // further down leaves "" and not old contents.
  if (size == 0) return;
  buffer[0] = '\0';
  auto* history = static_cast<FileHistoryDatabase*>(data_sets->record->database);
  PathPtr path(PATH_New(kPathDefaultCapacity));
  PATH_SetNameSpace(path.get(), history->name_space);
  Status status = DB_DataSetFullPath(data_sets, path.get());
  if (status) return;
  const char* text = PATH_Text(path.get());
  // Longer paths are cut: with a size of 10, at most 9 characters and the NUL are written.
  const size_t n = strnlen(text, size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

Status DB_CheckDataSetRecord(DbTable* table, DbCheck* check, uint32_t* repaired) {
  Status status = DB_CheckNamedRecord(table, check, repaired);
  if (status || DB_IsDataSetUnused(table)) return status;

  // Without a check there is nowhere to mark sessions, so the chains are walked with no callback.
  const DbMarkSessionCallback mark = check != nullptr ? DB_MarkSession : nullptr;
  // The check of a data set frees versions, relinks its chains and writes
  // the data set in several writes; a check killed among them would leave a
  // chain leading to a freed slot, which the next check can only cut there,
  // losing the valid versions behind it. In one group a killed check leaves
  // the data set and its chains as they were, or as the check made them.
  DbDataFilePtr versions(DB_NewVersionDataFile(table->record->database));
  // Declared after `versions`, the group is destroyed before it, while the data file it refers to
  // still exists. It stays open until the deletion marker step below has returned.
  DbTableWriteGroup group(table, versions.get());
  DbDataSetRecord r = DB_GetDataSet(table);
  if (r.first_save != 0) {
    status = DB_CheckVersionChains(table, true, mark, check);
    if (status) return status;
  }
  // The save chain check may have rewritten the data set, so the earlier copy is stale.
  r = DB_GetDataSet(table);
  if (r.first_checkpoint != 0) {
    status = DB_CheckVersionChains(table, false, mark, check);
    if (status) return status;
  }
  return DB_CheckDeletedDataSet(table, check);
}

Status DB_CheckDeletedDataSet(DbTable* data_sets, DbCheck* check) {
  DbDataSetRecord r = DB_GetDataSet(data_sets);
  // Without a checkpoint version there is no head to copy a marker from, so such a data set is
  // left as it is.
  if ((r.flags & kDataSetDeleted) == 0 || r.first_checkpoint == 0) return nullptr;

  DbDataFilePtr version(DB_NewVersionDataFile(data_sets->record->database));
  Status status = DB_ReadRecord(version.get(), r.first_checkpoint);
  if (status) return status;
  DbVersionRecord head = DB_GetVersion(version.get());
  if (DB_IsDeletionMarker(head)) return nullptr;

  // The repair is reported before it is made.
  if (check != nullptr) {
    char path[kPathDefaultCapacity + 1];
    DB_CheckDataSetPathText(check, data_sets, path, sizeof(path));
    status = DB_ReportDeletedDataSet(check, path, data_sets);
    if (status) return status;
  }

  const auto now = static_cast<uint32_t>(platform::CurrentClock().NowSeconds());
  // The marker becomes the newest version when it is later than both chain
  // heads; then no save is of the newest time and the save rotation bits
  // are 0, as the next check would find them.
  const uint32_t save_head_time = r.first_save != 0 ? r.save_time : 0;
  // With a save head at 100, a checkpoint head at 120 and now at 130, the bits are cleared. If the
  // clock is behind and the save head is at 200, that save stays the newest and its bits are kept.
  if (now > std::max(save_head_time, r.checkpoint_time)) r.save_rotation_bits = 0;
  r.flags = static_cast<uint16_t>(r.flags & ~kDataSetPhantom);
  r.checkpoint_time = now;
  // The new flags and time go into the working record before the push below, which is handed the
  // same table.
  DB_PutDataSet(data_sets, r);

  // The marker is a copy of the head with the session and the value cleared.
  head.session_id = 0;
  // Only the mover flag is dropped; the other bits of the field stay as in the head.
  head.media_field = static_cast<uint16_t>(head.media_field & ~kVersionMoverFlag);
  head.time = now;
  head.value = 0;
  DB_PutVersion(version.get(), head);
  return DB_PushDataSetVersion(data_sets, DbVersionChain::kCheckpoint, version.get());
}

void DB_BuildDataSetKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kHistoryDataSetKey) {
    DB_ClearKeyValue(key);
    // The two indexes lie side by side at the start of the record, so one copy takes both. Path
    // index 5 and name index 258 give the bytes 05 00 00 00 02 01 00 00.
    std::memcpy(key->value, file->buffer + offsetof(DbDataSetRecord, path_index),
                kDataSetKeyLength);
  }
  DB_KeyFollowsRecord(key, file);
}

Status DB_UpdateDataSetKey(DbTable* table, DBKEY* key) {
  if (key->file_number != kHistoryDataSetKey) return nullptr;
  return DB_UpdateHistoryKey(table, key);
}

// Without a before image the key is simply added. With one, the old value is built in a clone, so
// that `key` is free to take the new value for the comparison.
Status DB_UpdateHistoryKey(DbTable* table, DBKEY* key) {
  if (table->before->has_record != 0) {
    DbKeyPtr old_value(DB_CloneKey(key));
    table->methods->build_key(table, old_value.get(), table->before);
    table->methods->build_key(table, key, table->record);
    // The position counts as well as the value: a record that moved with the same indexes would
    // otherwise leave the index pointing at its old slot.
    if (std::memcmp(old_value->value, key->value, key->key_length) == 0 &&
        table->before->position == table->record->position) {
      return nullptr;
    }
    old_value->position = table->before->position;
    // The old entry goes first, and if that fails the new one is not added, so the index does not
    // gain a second entry for the record.
    Status removed = DB_DeleteKey(old_value.get());
    if (removed) return removed;
  }
  table->methods->build_key(table, key, table->record);
  key->position = table->record->position;
  key->in_index = 0;
  return DB_AddKeyValue(key);
}

int DB_PrintDataSetTypeName(DbTable*, std::FILE* out) {
  return DB_PrintTypeNameOf(out, "DBDATA_SET");
}

int DB_PrintDataSetRecord(DbTable* table, std::FILE* out) {
  const DbDataSetRecord r = DB_GetDataSet(table);
  auto flag = [&](uint16_t bit) { return DB_BoolText((r.flags & bit) != 0 ? 1 : 0); };
  std::fprintf(out, "\n\n  Path index     :  %lu", static_cast<unsigned long>(r.path_index));
  std::fprintf(out, "\n  Name index     :  %lu", static_cast<unsigned long>(r.name_index));
  std::fprintf(out, "\n  Name           :  %s", r.name);
  std::fprintf(out, "\n  Is Deleted     :  %s", flag(kDataSetDeleted));
  std::fprintf(out, "\n  Was Migrated   :  %s", flag(kDataSetMigrated));
  std::fprintf(out, "\n  Is Phantom     :  %s", flag(kDataSetPhantom));
  std::fprintf(out, "\n  Modified       :  %s", flag(kDataSetModified));
  std::fprintf(out, "\n  Migrate day    :  %u", static_cast<unsigned>(r.migrate_day));
  std::fprintf(out, "\n  Save rot bits  :  %lu", static_cast<unsigned long>(r.save_rotation_bits));
  std::fprintf(out, "\n  Save mod time  :  %s (%lu)", DumpTime(r.save_time).c_str(),
               static_cast<unsigned long>(r.save_time));
  // Positions are printed as signed numbers, so one with the top bit set shows as negative.
  std::fprintf(out, "\n  First save     :  %ld",
               static_cast<long>(static_cast<int32_t>(r.first_save)));
  std::fprintf(out, "\n  Ckpt mod time  :  %s (%lu)", DumpTime(r.checkpoint_time).c_str(),
               static_cast<unsigned long>(r.checkpoint_time));
  std::fprintf(out, "\n  First ckpt     :  %ld",
               static_cast<long>(static_cast<int32_t>(r.first_checkpoint)));
  std::fprintf(out, "\n  Unused         :  %s", flag(kDataSetUnused));
  std::fprintf(out, "\n  Rehashed       :  %s", flag(kDataSetRehashed));
  return 0;
}

// The caller's buffer must hold 256 bytes, the longest name and its NUL. Normalising changes this
// copy only, not the record.
void DB_GetDataSetName(DbTable* table, char* buffer) {
  const size_t n = NameLength(table->record);
  std::memcpy(buffer, table->record->buffer + kDataSetNameOffset, n);
  buffer[n] = '\0';
  MBS_NormaliseName(buffer);
}

// Returns a pointer into the working buffer, not a copy: the text changes when the table's working
// record does.
char* DB_DataSetNameText(DbTable* table) {
  return reinterpret_cast<char*>(table->record->buffer + kDataSetNameOffset);
}

uint32_t DB_GetDataSetNameIndex(DbTable* table) {
  return LoadLe32(table->record->buffer + offsetof(DbDataSetRecord, name_index));
}

// The name index is half of the key, so the key built from this record changes with it.
void DB_SetDataSetNameIndex(DbTable* table, uint32_t index) {
  StoreLe32(table->record->buffer + offsetof(DbDataSetRecord, name_index), index);
}

bool DB_IsDataSetUnused(DbTable* table) { return (Flags(table) & kDataSetUnused) != 0; }

void DB_SetDataSetUnused(DbTable* table, bool unused) { SetFlag(table, kDataSetUnused, unused); }

bool DB_IsDataSetRehashed(DbTable* table) { return (Flags(table) & kDataSetRehashed) != 0; }

void DB_SetDataSetRehashed(DbTable* table, bool rehashed) {
  SetFlag(table, kDataSetRehashed, rehashed);
}

}  // namespace orv
