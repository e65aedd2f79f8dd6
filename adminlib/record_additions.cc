/*
 * Keeps record rules that go beyond a plain table write. Storing a recipient walks the existing
 * ones in key order, finds the insertion point and shifts the later ones up before the new record
 * is written. Library names are derived from media-set labels, and the name filter applies the
 * same derivation to each set it tests. Merging compares the working record with its before image,
 * then carries the differences onto a freshly read copy. The rotation defaults go only into the
 * working record; storing them is left to the caller.
 */
#include "adminlib/record_additions.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <string_view>

#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/control/media_set_record.h"
#include "database/control/notify_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_status.h"
#include "database/core/record_catalogue.h"
#include "runtime/text_compare.h"

namespace orv {

namespace {

constexpr uint16_t kWeekdayOperation = 0x1107;
constexpr uint16_t kRotationOperation = 0x1106;

// A second table on the same database, so the walk and the renumbering leave the caller's table
// alone. The destructor releases it on every return path of DB_StoreNotify.
struct NotifyTable {
  explicit NotifyTable(Database* db) { DB_InitNotifyTable(&table, db, kScdSingletonKey); }
  ~NotifyTable() { DB_DestroyTable(&table); }
  DbTable table;
};

// Looks up one exact identifier by putting a record that is zero apart from it into the table.
// This overwrites the table's working record, so anything needed from it must be copied out first.
Status FindStored(DbTable* table, int16_t stored) {
  DbNotifyRecord r{};
  r.stored_identifier = stored;
  DB_PutNotify(table, r);
  return DB_FindRecord(table, DB_FindKey, nullptr);
}

// The argument is the byte copy given to DB_NewFilter. It is read as a C string, so it must
// include its terminator.
bool LibraryNameMatches(DbTable* table, const uint8_t* argument) {
  const DbMediaSetRecord set = DB_GetMediaSet(table);
  return DB_MediaSetLibraryName(set.label, sizeof(set.label)) ==
         reinterpret_cast<const char*>(argument);
}

}  // namespace

int DB_CompareRecipients(const DbNotifyRecord& a, const DbNotifyRecord& b) {
  // strnlen bounds each name because a field filled to its full size has no terminating zero.
  const int order = MBS_CompareNames(
      std::string_view(a.user_name, strnlen(a.user_name, sizeof(a.user_name))),
      std::string_view(b.user_name, strnlen(b.user_name, sizeof(b.user_name))), false);
  if (order != 0) return order;
  return MBS_CompareNames(
      std::string_view(a.server_name, strnlen(a.server_name, sizeof(a.server_name))),
      std::string_view(b.server_name, strnlen(b.server_name, sizeof(b.server_name))), false);
}

// Inserts by position. With A at 111, C at 112 and D at 113, storing B finds stop 112 and last
// 113, moves D to 114 and C to 113, and writes B at 112.
Status DB_StoreNotify(DbTable* table, int) {
  Database* db = table->record->database;
  const DbNotifyRecord fresh = DB_GetNotify(table);
  NotifyTable walk(db);
  DbNotifyRecord start{};
  std::memcpy(start.user_name, fresh.user_name, sizeof(start.user_name));
  std::memcpy(start.server_name, fresh.server_name, sizeof(start.server_name));
  // One below the first recipient, so that the first step to the next key lands on 111 if it
  // exists.
  start.stored_identifier = kNotifyFirstRecipientStored - 1;
  DB_PutNotify(&walk.table, start);

  int16_t last = 0;
  int16_t stop = 0;
  Status status = DB_FindRecord(&walk.table, DB_NextKey, DB_NextKey);
  while (status.ok()) {
    const DbNotifyRecord other = DB_GetNotify(&walk.table);
    if (stop == 0) {
      const int order = DB_CompareRecipients(other, fresh);
      if (order == 0) {
        StatusExtraData* key = STATUS_NewExtraData(walk.table.current_key->value,
                                                   walk.table.current_key->key_length);
        return STATUS_New(kDbDuplicateRecord, key, "%hu%s%s",
                          static_cast<uint16_t>(DB_DataFileNumber(walk.table.record)),
                          DB_DisplayName(db), DB_DirectoryText(db));
      }
      // Remembers the first recipient that sorts after the new one. Once it is set, later records
      // are no longer compared and only advance last.
      if (order > 0) stop = other.stored_identifier;
    }
    // The walk goes on to the last recipient, where the renumbering begins.
    last = other.stored_identifier;
    status = DB_FindRecord(&walk.table, DB_NextKey, DB_NextKey);
  }
  // Running out of records is the normal end of the walk; any other status is a real failure and
  // goes back to the caller.
  if (status.code() != kDbNotFound) return status;
  status.reset();

  DbNotifyRecord record = fresh;
  if (stop != 0) {
    // Renumber from the last down to the stop, so no identifier is used twice.
    for (int16_t stored = last; stored >= stop; --stored) {
      status = FindStored(&walk.table, stored);
      // A gap in the identifiers has nothing to move, so the loop goes on to the next lower one.
      if (status.code() == kDbNotFound) {
        status.reset();
        continue;
      }
      if (status) return status;
      DbNotifyRecord moved = DB_GetNotify(&walk.table);
      moved.stored_identifier = static_cast<int16_t>(stored + 1);
      DB_PutNotify(&walk.table, moved);
      status = DB_WriteTableRecord(&walk.table);
      if (status) return status;
    }
    record.stored_identifier = stop;
  } else {
    // Nothing sorts after the new recipient: it goes behind the last one, or to 111 when there are
    // none.
    record.stored_identifier =
        last != 0 ? static_cast<int16_t>(last + 1) : kNotifyFirstRecipientStored;
  }
  DB_ResetTableRecord(table);
  DB_PutNotify(table, record);
  return DB_WriteTableRecord(table);
}

// "MAIN:Set 3" gives "MAIN", and "DAILY07" without a colon gives "DAILY". A label that starts with
// a colon gives an empty name.
std::string DB_MediaSetLibraryName(const char* label, size_t label_size) {
  const std::string_view text(label, strnlen(label, label_size));
  std::string_view name;
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    name = text.substr(0, colon);
  } else if (text.size() >= 2) {
    name = text.substr(0, text.size() - 2);
  }
  return name.size() > kLibraryNameMax ? std::string() : std::string(name);
}

void DB_FilterMediaSetByName(DbTable* table, const char* name) {
  // Reads at most 17 characters. A longer name is cut to 17 and so matches no set, since derived
  // library names have at most 16.
  const size_t length = strnlen(name, kLibraryNameMax + 1);
  std::string copy(name, length);  // with its terminator
  DB_AddFilter(table, DB_NewFilter(10, LibraryNameMatches, copy.c_str(),
                                   static_cast<uint16_t>(length + 1)));
}

Status DB_ResetMediaSetCallback(DbTable* table, uint32_t*, void*) {
  DbMediaSetRecord set = DB_GetMediaSet(table);
  // A set that is not in use is skipped, and its media are left alone.
  if (set.sequence <= 0) return Status();
  const int16_t former = set.sequence;
  set.sequence = 0;
  DB_PutMediaSet(table, set);
  Status status = DB_WriteTableRecord(table);
  // Restored before the status is tested, so the working record gets its former sequence back even
  // when the write failed.
  set.sequence = former;
  DB_PutMediaSet(table, set);
  if (status) return status;
  DbTablePtr media(DB_NewMediaTable(table->record->database, kMediaIdKey));
  DB_FilterMediaBySet(media.get(), set.identifier);
  return DB_ForEachRecord(media.get(), 0, nullptr,
                          [](DbTable* medium, uint32_t*) { return DB_RetireMedium(medium); });
}

bool DB_IsRecordModified(const DbTable* table) {
  const DbDataFile* before = table->before;
  const DbDataFile* record = table->record;
  // The lengths are compared first, so memcmp below reads only bytes that both records have.
  if (before->has_record == 0 || before->length != record->length) return true;
  return std::memcmp(before->buffer, record->buffer, record->length) != 0;
}

// A three-way merge by byte. With before image 10 20 30, working record 10 25 30 and stored record
// 10 20 99, the result is 10 25 99: the change to the second byte and the newer third byte both
// survive.
Status DB_MergeOntoStored(DbTable* table) {
  DbDataFile* before = table->before;
  DbDataFile* record = table->record;
  if (before->has_record == 0) return nullptr;
  DbTable* stored = DB_CloneTable(table);
  if (stored == nullptr) return STATUS_NewErrno(ENOMEM);
  // A filter copied from the caller's table could hide the stored record from the search.
  DB_ClearFilters(stored);
  // The search uses the before image's key, so the record is found even if the working record's
  // key fields were changed.
  DB_CopyRecord(before, stored->record);
  Status status = DB_FindRecord(stored, DB_FindKey, nullptr);
  if (status.code() == kDbNotFound) {
    DB_DeleteTable(stored);
    return nullptr;
  }
  if (status.ok()) {
    const DbDataFile* now = stored->record;
    std::vector<uint8_t> merged(now->buffer, now->buffer + now->length);
    // A record whose length the operator changed takes the working length.
    const uint16_t length = record->length != before->length ? record->length : now->length;
    // Bytes added by a greater length start as zero.
    merged.resize(length, 0);
    for (uint16_t i = 0; i < length; ++i) {
      // The length tests come first and keep the buffer comparison inside both records. A byte
      // beyond the before image counts as changed.
      const bool changed = i >= before->length || i >= record->length ||
                           record->buffer[i] != before->buffer[i];
      if (changed && i < record->length) merged[i] = record->buffer[i];
    }
    // The merged bytes are already complete in the vector, so both images can now be overwritten.
    // The clone must live until these copies are done, because now points into it.
    DB_CopyRecord(now, before);
    DB_CopyRecord(now, record);
    std::memcpy(record->buffer, merged.data(), length);
    record->length = length;
  }
  DB_DeleteTable(stored);
  return status;
}

void DB_DefaultRotation(DbTable* table, uint32_t rotation_type) {
  DbRotationRecord r{};
  Database* db = table->record->database;
  // The cast below is valid only for a System Control Database, recognised by its file
  // definitions. For any other database the library name stays empty.
  if (db != nullptr && db->ops != nullptr &&
      db->ops->file_definitions == DB_ControlFileDefinitions) {
    const auto* scd = static_cast<const SystemControlDatabase*>(db);
    std::memcpy(r.library_name, scd->current_library,
                strnlen(scd->current_library, sizeof(r.library_name) - 1));
  }
  r.backup_days_kept = 0;
  r.change_media_daily = 0;
  r.rotation_days = 0x20;  // Friday
  r.rotation_hour = 0;
  r.rotation_minute = 0;
  r.rotation_window = 0;
  // Entries 0 to 6 are the weekdays; entry 7 is filled separately as the rotation's own operation.
  for (int day = 0; day < 7; ++day) r.operations[day].operation = kWeekdayOperation;
  r.operations[7].perform_archiving = 1;
  r.operations[7].confirm_on_disk = 1;
  r.operations[7].operation = kRotationOperation;
  r.monthly_backup_day = 0;
  r.number_of_months = 12;
  r.quarterly_backup_month = 2;
  r.quarterly_backup_day = 0;
  r.number_of_quarters = 0;
  r.yearly_backup_day = 365;
  r.number_of_years = 0;
  r.number_of_weeks = 5;
  if (rotation_type == kRotationHanoi) {
    r.vault_lead_time = 1209600;  // 14 days
    r.media_sets_on_site = 2;
    r.planned_media_sets = 5;
  } else {
    r.vault_lead_time = 604800;  // 7 days
    r.media_sets_on_site = 7;
    // Must follow the counts set above: 5 weeks, 12 months, 0 quarters and 0 years give 17 sets.
    r.planned_media_sets = static_cast<uint8_t>(r.number_of_weeks + r.number_of_months +
                                                r.number_of_quarters + r.number_of_years);
  }
  DB_PutRotation(table, r);
}

}  // namespace orv
