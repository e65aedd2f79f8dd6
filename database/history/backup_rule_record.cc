/*
 * Stores backup rules as named records: a fixed part followed by a name of variable length. One
 * field list drives both decoding and encoding, while the method table gives the shared
 * named-record code access to single fields directly in the working buffer. Get returns a decoded
 * copy and Put replaces the whole working record, so a change to the copy counts only after Put.
 * The key is taken from the stored bytes, not from the decoded record.
 */
#include "database/history/backup_rule_record.h"

#include <algorithm>
#include <cstring>

#include "database/history/data_set_record.h"
#include "database/core/file_history_db.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_dump.h"
#include "foundation/fs_helpers.h"
#include "runtime/byte_order.h"
#include "runtime/location_ops.h"

namespace orv {
namespace {

// Serves both directions: with LeDecoder the fields of `r` are filled, with LeEncoder they are
// only read and `r` is const. Offsets come from the struct, so moving or resizing a member changes
// the stored layout. The name is left out because its stored length varies.
template <class Io, class R>
void FixedFields(Io& io, R& r) {
  using T = DbBackupRuleRecord;
  io(offsetof(T, unused), r.unused);
  io(offsetof(T, rehashed), r.rehashed);
  io(offsetof(T, pad2), r.pad2);
  io(offsetof(T, path_index), r.path_index);
  io(offsetof(T, name_index), r.name_index);
  io(offsetof(T, wildcard), r.wildcard);
  io(offsetof(T, inherited), r.inherited);
  io(offsetof(T, weight), r.weight);
  io(offsetof(T, checkpoint_age), r.checkpoint_age);
  io(offsetof(T, save_age), r.save_age);
  io(offsetof(T, migrate_age), r.migrate_age);
  io(offsetof(T, is_deletable), r.is_deletable);
  io(offsetof(T, is_default_rule), r.is_default_rule);
}

// The order is positional and must match DbNamedRecordMethods. The base methods come first, and
// their address is what DB_InitBackupRuleTable passes on.
constexpr DbNamedRecordMethods kMethods = {
    {DB_PrintBackupRuleTypeName, DB_PrintBackupRuleRecord, DB_UpdateBackupRuleKey,
     DB_BuildBackupRuleKey, DB_CheckNamedRecord},
    DB_GetBackupRuleName,
    DB_BackupRuleNameText,
    DB_GetBackupRuleNameIndex,
    DB_SetBackupRuleNameIndex,
    DB_IsBackupRuleUnused,
    DB_SetBackupRuleUnused,
    DB_IsBackupRuleRehashed,
    DB_SetBackupRuleRehashed};

// Length of the name held in the buffer, never past the buffer's end nor
// past the name field.
size_t NameLength(const DbDataFile* file) {
  // Without this test the unsigned subtraction below would wrap to a huge room for a buffer that
  // ends before the name.
  if (file->max_length <= kBackupRuleNameOffset) return 0;
  const size_t room = file->max_length - kBackupRuleNameOffset;
  return strnlen(reinterpret_cast<const char*>(file->buffer) + kBackupRuleNameOffset,
                 room < kBackupRuleNameSize - 1 ? room : kBackupRuleNameSize - 1);
}

}  // namespace

void DB_DecodeBackupRule(const uint8_t* bytes, uint16_t length, DbBackupRuleRecord* record) {
  // Clearing first makes a record that is too short decode as all zeros, and supplies the NUL that
  // DB_ReadTrailingText does not write.
  std::memset(record, 0, sizeof(*record));
  LeDecoder io{bytes};
  // The fixed part is read all or nothing; a record that ends inside it yields no fields.
  if (length < kBackupRuleNameOffset) return;
  FixedFields(io, *record);
  DB_ReadTrailingText(bytes, length, kBackupRuleNameOffset, record->name, kBackupRuleNameSize - 1);
}

// Returns the stored length, which counts the NUL: a 5-character name gives kBackupRuleNameOffset
// + 6. `bytes` needs room for kBackupRuleNameOffset + kBackupRuleNameSize bytes in the worst case.
// Bytes after the NUL are not touched.
uint16_t DB_EncodeBackupRule(const DbBackupRuleRecord& record, uint8_t* bytes) {
  LeEncoder io{bytes};
  FixedFields(io, record);
  const size_t n =
      DB_WriteTrailingText(bytes, kBackupRuleNameOffset, record.name, kBackupRuleNameSize - 1);
  return static_cast<uint16_t>(kBackupRuleNameOffset + n + 1);
}

DbBackupRuleRecord DB_GetBackupRule(const DbTable* table) {
  DbBackupRuleRecord record;
  const DbDataFile* file = table->record;
  // The smaller of the two lengths keeps the decoder inside the buffer even if the record's length
  // is larger than the buffer.
  DB_DecodeBackupRule(file->buffer, std::min(file->length, file->max_length), &record);
  return record;
}

void DB_PutBackupRule(DbTable* table, const DbBackupRuleRecord& record) {
  DbDataFile* file = table->record;
  // Clearing first leaves no tail of a longer earlier name behind a shorter new one.
  std::memset(file->buffer, 0, file->max_length);
  file->length = DB_EncodeBackupRule(record, file->buffer);
}

// Sets up the table with the rule key as its single key and a working record of the largest rule
// size, then adds the filter for unused records.
void DB_InitBackupRuleTable(DbTable* table, Database* history, int16_t key_number) {
  DBKEY** keys =
      DB_NewKeyList({DB_NewKey(history, kHistoryRuleKey, kBackupRuleKeyLength, false, false)});
  DB_InitTable(table, &kMethods.base, keys,
               DB_NewDataFile(history, true, kHistoryRuleFile, kBackupRuleMaxLength),
               key_number);
  DB_AddSkipUnusedFilter(table);
}

DbTable* DB_NewBackupRuleTable(Database* history, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  DB_InitBackupRuleTable(table, history, key_number);
  return table;
}

// Derives the weight from the wildcard flag and the name in the working record, so both must be
// set before the call. A plain rule gets kPlainNameWeight whatever its name holds. Only the buffer
// changes; writing the record is left to the caller.
void DB_SetRuleWeight(DbTable* rules) {
  uint8_t* record = rules->record->buffer;
  uint16_t weight = kPlainNameWeight;
  if (record[offsetof(DbBackupRuleRecord, wildcard)] != 0) {
    // The zeroed array ends the copied name, since NameLength gives at most kBackupRuleNameSize -
    // 1 bytes.
    char name[kBackupRuleNameSize] = {};
    std::memcpy(name, record + kBackupRuleNameOffset, NameLength(rules->record));
    weight = OVCLIB_PatternWeight(name);
  }
  // Stored least significant byte first, as the decoder expects it.
  StoreLe16(record + offsetof(DbBackupRuleRecord, weight), weight);
}

void DB_BuildBackupRuleKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kHistoryRuleKey) {
    DB_ClearKeyValue(key);
    // One copy of kBackupRuleKeyLength bytes starting at the path index, so the key depends on the
    // order of the fields that follow it and keeps their stored byte order.
    std::memcpy(key->value, file->buffer + offsetof(DbBackupRuleRecord, path_index),
                kBackupRuleKeyLength);
  }
  DB_KeyFollowsRecord(key, file);
}

// Other key numbers count as success and are left alone.
Status DB_UpdateBackupRuleKey(DbTable* table, DBKEY* key) {
  if (key->file_number != kHistoryRuleKey) return nullptr;
  return DB_UpdateHistoryKey(table, key);
}

int DB_PrintBackupRuleTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBBACKUP_RULE", out);
  return 0;
}

// Prints from a decoded copy, so the working record is unchanged and the name is sure to end in a
// NUL.
int DB_PrintBackupRuleRecord(DbTable* table, std::FILE* out) {
  const DbBackupRuleRecord r = DB_GetBackupRule(table);
  std::fprintf(out, "\n\n  Unused         :  %s", DB_BoolText(r.unused));
  std::fprintf(out, "\n  Rehashed       :  %s", DB_BoolText(r.rehashed));
  std::fprintf(out, "\n  Path index     :  %lu", static_cast<unsigned long>(r.path_index));
  std::fprintf(out, "\n  Name index     :  %lu", static_cast<unsigned long>(r.name_index));
  std::fprintf(out, "\n  Inherited      :  %s", DB_BoolText(r.inherited));
  std::fprintf(out, "\n  Wildcard       :  %s", DB_BoolText(r.wildcard));
  std::fprintf(out, "\n  Checkpoint age :  %ld", static_cast<long>(r.checkpoint_age));
  std::fprintf(out, "\n  Save age       :  %ld", static_cast<long>(r.save_age));
  std::fprintf(out, "\n  Migrate age    :  %ld", static_cast<long>(r.migrate_age));
  std::fprintf(out, "\n  Is deletable   :  %s", DB_BoolText(r.is_deletable));
  std::fprintf(out, "\n  Is default rule:  %s", DB_BoolText(r.is_default_rule));
  std::fprintf(out, "\n  Name           :  %s", r.name);
  return 0;
}

// `buffer` must hold kBackupRuleNameSize bytes. Only this copy is normalised;
// DB_BackupRuleNameText gives the name as stored.
void DB_GetBackupRuleName(DbTable* table, char* buffer) {
  const size_t n = NameLength(table->record);
  std::memcpy(buffer, table->record->buffer + kBackupRuleNameOffset, n);
  buffer[n] = '\0';
  MBS_NormaliseName(buffer);
}

// Points into the working buffer and is not bounded; it is valid only as long as that buffer.
char* DB_BackupRuleNameText(DbTable* table) {
  return reinterpret_cast<char*>(table->record->buffer + kBackupRuleNameOffset);
}

uint32_t DB_GetBackupRuleNameIndex(DbTable* table) {
  return LoadLe32(table->record->buffer + offsetof(DbBackupRuleRecord, name_index));
}

// Changes the working buffer only; neither the key nor the file is updated here.
void DB_SetBackupRuleNameIndex(DbTable* table, uint32_t index) {
  StoreLe32(table->record->buffer + offsetof(DbBackupRuleRecord, name_index), index);
}

// Any non-zero byte counts as set, while the setter stores just 0 or 1.
bool DB_IsBackupRuleUnused(DbTable* table) {
  return table->record->buffer[offsetof(DbBackupRuleRecord, unused)] != 0;
}

// Marks the working record only; the mark reaches the file when the caller writes the record.
void DB_SetBackupRuleUnused(DbTable* table, bool unused) {
  table->record->buffer[offsetof(DbBackupRuleRecord, unused)] = unused ? 1 : 0;
}

bool DB_IsBackupRuleRehashed(DbTable* table) {
  return table->record->buffer[offsetof(DbBackupRuleRecord, rehashed)] != 0;
}

void DB_SetBackupRuleRehashed(DbTable* table, bool rehashed) {
  table->record->buffer[offsetof(DbBackupRuleRecord, rehashed)] = rehashed ? 1 : 0;
}

}  // namespace orv
