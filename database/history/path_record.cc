// DBPATH records: layout, keys, dump, the path tree and the record check.
#include "database/history/path_record.h"

#include <cstring>
#include <memory>

#include "database/history/backup_rule_record.h"
#include "database/core/database.h"
#include "database/check/db_check.h"
#include "database/core/db_status.h"
#include "database/core/file_history_db.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "database/core/record_type.h"
#include "runtime/path.h"
#include "runtime/byte_order.h"
#include "runtime/location_ops.h"
#include "runtime/memory.h"
#include "runtime/path_ops.h"

namespace orv {

namespace {

// The accessors below read and write single fields in the working record's stored bytes through
// these offsets, without decoding the whole record. They must stay equal to the offsets of
// DbPathRecord, which the codec uses.
constexpr uint32_t kPathIndexOffset = 0;
constexpr uint32_t kParentIndexOffset = 4;
constexpr uint32_t kUnusedOffset = 8;
constexpr uint32_t kRehashedOffset = 9;

// One field list serves both the decoder and the encoder, so the two directions cannot disagree on
// an offset. The text is left out because its length varies; each codec function handles it
// separately.
template <class Io, class R>
void PathFields(Io& io, R& r) {
  io(offsetof(DbPathRecord, path_index), r.path_index);
  io(offsetof(DbPathRecord, parent_index), r.parent_index);
  io(offsetof(DbPathRecord, unused), r.unused);
  io(offsetof(DbPathRecord, rehashed), r.rehashed);
}

uint8_t* Bytes(DbTable* table) { return table->record->buffer; }

// Length of a text at most `max` bytes long.
size_t BoundedLength(const char* text, size_t max) {
  // The bound is tested before the byte is read, so a text without a terminator is never read past
  // `max`.
  size_t n = 0;
  while (n < max && text[n] != '\0') ++n;
  return n;
}

// Lets the early returns below free their helper tables through DB_DeleteTable, which a plain
// delete would bypass.
struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

// A second path table on the same database that reports through the first
// table's error callback.
TablePtr NewSiblingPathTable(DbTable* table) {
  // The current key is the path key, as DB_FindByHashedName requires of a path table. The separate
  // working record lets lookups of other paths run without disturbing the caller's record.
  TablePtr second(DB_NewPathTable(table->record->database, kHistoryPathKey));
  second->error_callback = table->error_callback;
  second->error_argument = table->error_argument;
  return second;
}

// Offsets of the rule-like named records that DB_AddNamedRecordAtPath fills.
constexpr uint32_t kRulePathIndexOffset = offsetof(DbBackupRuleRecord, path_index);
// The attribute bytes run from here up to the rule's name text.
constexpr uint32_t kRuleAttributesOffset = offsetof(DbBackupRuleRecord, checkpoint_age);

}  // namespace

DbPathRecord DB_DecodePathRecord(const uint8_t* bytes, uint16_t length) {
  DbPathRecord record{};
  LeDecoder decoder{bytes};
  PathFields(decoder, record);
  DB_ReadTrailingText(bytes, length, kPathRecordTextOffset, record.text, kPathRecordMaxText);
  return record;
}

uint16_t DB_EncodePathRecord(const DbPathRecord& record, uint8_t* bytes) {
  // Clears the whole area first, so that the bytes behind the text are zero and not whatever the
  // caller's buffer held.
  std::memset(bytes, 0, kPathRecordMaxLength);
  LeEncoder encoder{bytes};
  PathFields(encoder, record);
  const size_t n =
      DB_WriteTrailingText(bytes, kPathRecordTextOffset, record.text, kPathRecordMaxText);
  return static_cast<uint16_t>(n + kPathRecordLengthExtra);
}

// ---------------------------------------------------------------------------
// The table.

const DbNamedRecordMethods kPathRecordMethods = {
    {DB_PrintPathTypeName, DB_PrintPathRecord, DB_UpdatePathKey, DB_BuildPathKey,
     DB_CheckPathRecord},
    DB_GetPathName,
    DB_PathNameText,
    DB_GetPathNameIndex,
    DB_SetPathNameIndex,
    DB_IsPathUnused,
    DB_SetPathUnused,
    DB_IsPathRehashed,
    DB_SetPathRehashed,
};

void DB_InitPathTable(DbTable* table, Database* db, int16_t key_number) {
  DBKEY** keys = DB_NewKeyList({DB_NewKey(db, kHistoryPathKey, 4, false, false),
                                DB_NewKey(db, kHistoryPathParentKey, 8, false, false)});
  DbDataFile* record = DB_NewDataFile(db, true, kHistoryPathFile, kPathRecordMaxLength);
  // An empty text still takes 13 bytes: the 10 before the text, its terminator and the two zero
  // bytes after it.
  record->length = kPathRecordLengthExtra;
  DB_InitTable(table, &kPathRecordMethods.base, keys, record, key_number);
  DB_AddSkipUnusedFilter(table);
}

DbTable* DB_NewPathTable(Database* db, int16_t key_number) {
  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  std::memset(table, 0, sizeof(DbTable));
  DB_InitPathTable(table, db, key_number);
  return table;
}

uint32_t DB_GetPathParentIndex(DbTable* table) {
  return LoadLe32(Bytes(table) + kParentIndexOffset);
}

void DB_SetPathParentIndex(DbTable* table, uint32_t parent_index) {
  StoreLe32(Bytes(table) + kParentIndexOffset, parent_index);
}

// Replaces only the text and the length; the indexes and flags keep their values, so callers set
// those themselves. A null text counts as empty. A text of 5 characters gives a length of 18.
void DB_SetPathText(DbTable* table, const char* text) {
  uint8_t* bytes = Bytes(table);
  const size_t n = text != nullptr ? BoundedLength(text, kPathRecordMaxText) : 0;
  // Clears all 1026 text bytes, so nothing of a longer earlier text survives. With at most 1023
  // characters copied, at least three zero bytes follow the text and terminate it.
  std::memset(bytes + kPathRecordTextOffset, 0, kPathRecordMaxLength - kPathRecordTextOffset);
  if (n > 0) std::memcpy(bytes + kPathRecordTextOffset, text, n);
  table->record->length = static_cast<uint16_t>(n + kPathRecordLengthExtra);
}

// ---------------------------------------------------------------------------
// Operations 1 to 4.

int DB_PrintPathTypeName(DbTable*, std::FILE* out) {
  return DB_PrintTypeNameOf(out, "DBPATH");
}

int DB_PrintPathRecord(DbTable* table, std::FILE* out) {
  const DbPathRecord r = DB_DecodePathRecord(Bytes(table), table->record->length);
  std::fprintf(out, "\n\n  Path         :  %s", r.text);
  std::fprintf(out, "\n  Path Index   :  %lu", static_cast<unsigned long>(r.path_index));
  std::fprintf(out, "\n  Parent Index :  %lu", static_cast<unsigned long>(r.parent_index));
  std::fprintf(out, "\n  Unused       :  %s", DB_BoolText(r.unused));
  std::fprintf(out, "\n  Rehashed     :  %s", DB_BoolText(r.rehashed));
  return 0;
}

// Takes the data file as an argument so that DB_UpdatePathKey can build the key of the before
// image as well as that of the working record. For another key number the value stays as it was
// and only the position and index state are set.
void DB_BuildPathKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  const uint8_t* bytes = file->buffer;
  if (key->file_number == kHistoryPathKey) {
    std::memcpy(key->value, bytes + kPathIndexOffset, 4);
  } else if (key->file_number == kHistoryPathParentKey) {
    std::memcpy(key->value, bytes + kParentIndexOffset, 4);
    std::memcpy(key->value + 4, bytes + kPathIndexOffset, 4);
  }
  key->position = file->position;
  key->in_index = file->has_record;
}

// Brings one key in line with the working record: an unchanged entry is left alone, otherwise the
// old entry is deleted and the new one added. When only the parent index changes from 0 to 7, the
// path key returns early and the parent key is replaced.
Status DB_UpdatePathKey(DbTable* table, DBKEY* key) {
  if (key->file_number != kHistoryPathKey && key->file_number != kHistoryPathParentKey) {
    return nullptr;
  }
  if (table->before->has_record != 0) {
    // Both values are built in clones, so `key` itself stays untouched when there is nothing to do
    // or the deletion fails.
    DbKeyPtr old_value(DB_CloneKey(key));
    DB_BuildPathKey(table, old_value.get(), table->before);
    DbKeyPtr new_value(DB_CloneKey(key));
    DB_BuildPathKey(table, new_value.get(), table->record);
    // The position is compared too: an entry with the same value must still be replaced when the
    // record has moved in the data file.
    if (std::memcmp(old_value->value, new_value->value, key->key_length) == 0 &&
        table->before->position == table->record->position) {
      return nullptr;
    }
    old_value->position = table->before->position;
    Status removed = DB_DeleteKey(old_value.get());
    if (removed) return removed;
  }
  DB_BuildPathKey(table, key, table->record);
  key->position = table->record->position;
  // DB_BuildPathKey took this from the record's own state, which is set for a stored record; the
  // new value is not in the index yet.
  key->in_index = 0;
  return DB_AddKeyValue(key);
}

// ---------------------------------------------------------------------------
// Operations 6 to 13.

char* DB_PathNameText(DbTable* table) {
  // The text area ends the buffer; its last byte is never part of a text.
  Bytes(table)[table->record->max_length - 1] = 0;
  // Points into the working buffer, so a later search that loads another record changes the text
  // behind it. DB_HashedNameOffset derives the name's offset from this pointer, here 10.
  return reinterpret_cast<char*>(Bytes(table) + kPathRecordTextOffset);
}

// The copy is what DB_FindByHashedName hashes; the record keeps its text in the case it was given.
void DB_GetPathName(DbTable* table, char* buffer) {
  const char* text = DB_PathNameText(table);
  // Stopping at 1024 leaves room for the terminator in the caller's buffer of 1025 bytes.
  const size_t n = BoundedLength(text, kDbMaxNamedTextLength);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  MBS_NormaliseName(buffer);
}

uint32_t DB_GetPathNameIndex(DbTable* table) { return LoadLe32(Bytes(table) + kPathIndexOffset); }
// DB_FindByHashedName calls this for each slot it tries. A name normalised to "AB" hashes to 65 *
// 5 + 66 = 391, so 391 is set first and 782 after one probe.
void DB_SetPathNameIndex(DbTable* table, uint32_t index) {
  StoreLe32(Bytes(table) + kPathIndexOffset, index);
}
bool DB_IsPathUnused(DbTable* table) { return Bytes(table)[kUnusedOffset] != 0; }
void DB_SetPathUnused(DbTable* table, bool unused) { Bytes(table)[kUnusedOffset] = unused ? 1 : 0; }
bool DB_IsPathRehashed(DbTable* table) { return Bytes(table)[kRehashedOffset] != 0; }
void DB_SetPathRehashed(DbTable* table, bool rehashed) {
  Bytes(table)[kRehashedOffset] = rehashed ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The path tree.

Status DB_FindOrAddPathRecords(DbTable* table, PathName* path) {
  // The root has no parent to look for, so it is found or inserted directly in the caller's table.
  if (PATH_IsRoot(path)) {
    DB_SetPathParentIndex(table, 0);
    DB_SetPathText(table, PATH_Text(path));
    return DB_InsertHashedNameRecord(table);
  }

  // With only the root and \a on record, the path \a\b\c is popped to \a\b (not found) and to \a
  // (found), so `popped` is 2. The way down then inserts \a\b with the index of \a as its parent,
  // and \a\b\c with the index of \a\b.
  TablePtr second = NewSiblingPathTable(table);
  // Walk up from the parent to the deepest ancestor that exists.
  int popped = 0;
  Status status;
  do {
    status.reset();
    if (PATH_Pop(path) == nullptr) {
      // The components already popped are put back, so the caller's path is whole again after the
      // failure.
      PATH_Redo(path, popped);
      return STATUS_New(kDbBadPathText, nullptr, "");
    }
    ++popped;
    // The parent index is not part of the path key, so 0 does for a search by text.
    DB_SetPathParentIndex(second.get(), 0);
    DB_SetPathText(second.get(), PATH_Text(path));
    // This is only a search, so records passed on the way must not be marked rehashed; the
    // insertions below do that.
    status = DB_FindByHashedName(second.get(), false);
  } while (status.code() == kDbNotFound && !PATH_IsRoot(path));

  if (status.code() == kDbNotFound) {
    // Not even the root exists.
    status.reset();
    DB_SetPathParentIndex(second.get(), 0);
    DB_SetPathText(second.get(), PATH_Text(path));
    status = DB_InsertHashedNameRecord(second.get());
  }
  // Down again, one component at a time; the last is the path's own record.
  while (status.ok() && popped > 0) {
    PATH_RedoOne(path);
    --popped;
    // Read before the insertion, which sets the name index to the child's own slot. At this point
    // `second` holds the record of the directory one level up.
    const uint32_t parent = DB_GetPathNameIndex(second.get());
    DB_SetPathParentIndex(second.get(), parent);
    DB_SetPathText(second.get(), PATH_Text(path));
    // When the record exists already, it is read over the working record and keeps its stored
    // parent index; DB_CheckPathRecord corrects a wrong one.
    status = DB_InsertHashedNameRecord(second.get());
  }
  if (status) {
    // `popped` now counts just the components not yet put back.
    PATH_Redo(path, popped);
    return status;
  }
  DB_CopyRecord(second->record, table->record);
  // The copy brings the bytes over; searching for them again through the caller's own key loads
  // the stored record into the caller's table.
  return DB_FindRecord(table, DB_FindKey, nullptr);
}

Status DB_PathFromRecord(DbTable* table, PathName* path) {
  if (PATH_SetFromText(path, DB_PathNameText(table)) != 0) {
    return STATUS_New(kDbBadPathText, nullptr, "");
  }
  return nullptr;
}

// Splits off the last component as the rule's name and gets the directory's path index from the
// rest: for \a\b\*.tmp the rule is "*.tmp" in \a\b.
Status DB_AddNamedRecordAtPath(DbTable* table, PathName* full_path) {
  const DbNamedRecordMethods* named = DB_NamedMethods(table);
  char name[kDbMaxPlainNameLength + 1] = {};
  if (PATH_Pop(full_path, name, sizeof(name)) == nullptr) {
    return STATUS_New(kDbBadPathText, nullptr, "");
  }
  TablePtr paths = NewSiblingPathTable(table);
  Status status = DB_FindOrAddPathRecords(paths.get(), full_path);
  // Done before the status is tested, so the caller gets its full path back on success and failure
  // alike.
  PATH_RedoOne(full_path);
  if (status) return status;

  char* text = named->name_text(table);
  const uint32_t offset = DB_HashedNameOffset(table);
  const size_t n = BoundedLength(name, kDbMaxPlainNameLength);
  std::memcpy(text, name, n);
  text[n] = '\0';
  table->record->length = static_cast<uint16_t>(offset + n + 1);
  uint8_t* bytes = Bytes(table);
  // Must be set before the insertion: the directory's path index is part of the key, so the same
  // rule name can exist once in each directory.
  StoreLe32(bytes + kRulePathIndexOffset, DB_GetPathNameIndex(paths.get()));
  DB_SetRuleWeight(table);

  // The attributes between the weight and the name, as the caller set them.
  const uint32_t attributes_length = offset - kRuleAttributesOffset;
  uint8_t attributes[kDbMaxPlainNameLength];
  // The insertion returns 0 both for a new rule and for an existing one, but an existing one
  // replaces the working record and with it the caller's attributes. This copy keeps them.
  std::memcpy(attributes, bytes + kRuleAttributesOffset, attributes_length);
  status = DB_InsertHashedNameRecord(table);
  if (status) return status;
  bytes = Bytes(table);
  // A newly inserted rule still has the caller's bytes and needs no second write; only an existing
  // rule with other attributes is written again.
  if (std::memcmp(bytes + kRuleAttributesOffset, attributes, attributes_length) != 0) {
    std::memcpy(bytes + kRuleAttributesOffset, attributes, attributes_length);
    return DB_WriteTableRecord(table);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The record check.

Status DB_CheckPathRecord(DbTable* table, DbCheck* check, uint32_t* repaired) {
  Status status = DB_CheckNamedRecord(table, check, repaired);
  // An unused record only keeps its slot for the probe sequences, so its parent is not checked.
  if (status || DB_IsPathUnused(table)) return status;

  PathPtr path(PATH_New(kPathDefaultCapacity));
  if (check->history != nullptr) PATH_SetNameSpace(path.get(), check->history->name_space);
  // A text that is not a full path of the history's name space has no
  // parent there: the default backup rules keep their directories in name
  // space 0 whatever the volume's name space is.
  if (DB_PathFromRecord(table, path.get()) || !PATH_IsAbsolute(path.get()) ||
      PATH_IsRoot(path.get())) {
    return nullptr;
  }
  if (PATH_Pop(path.get()) == nullptr) return nullptr;

  TablePtr parents = NewSiblingPathTable(table);
  // The parent is looked up by its text and not by the stored parent index, which is the value
  // under check.
  DB_SetPathParentIndex(parents.get(), 0);
  DB_SetPathText(parents.get(), PATH_Text(path.get()));
  status = DB_FindByHashedName(parents.get(), false);
  if (status.code() == kDbNotFound) {
    status.reset();
    // The path now stands for the parent alone. The popped last component is dropped before
    // DB_FindOrAddPathRecords pops and restores components of its own.
    PATH_ForgetRedo(path.get());
    status = DB_FindOrAddPathRecords(parents.get(), path.get());
    if (status) return status;
    status = DB_ReportParentCreated(check, PATH_Text(path.get()));
  }
  if (status) return status;

  const uint32_t parent_index = DB_GetPathNameIndex(parents.get());
  if (DB_GetPathParentIndex(table) != parent_index) {
    // Reported before the change, so a report that returns a failure leaves the record as it was.
    status = DB_ReportParentIndex(check, table);
    if (status) return status;
    // Changes the value of the parent key but not of the path key, so the record stays in its slot
    // and moves to its proper parent's children.
    DB_SetPathParentIndex(table, parent_index);
    status = DB_WriteTableRecord(table);
    if (status) return status;
    *repaired = 1;
  }
  return nullptr;
}

}  // namespace orv
