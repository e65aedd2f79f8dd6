// The Eligible File Database, its DBELF records and the history follow-up
// after a migration pass.
#include "mover/eligible_files.h"

#include <cstring>

#include "database/check/db_check.h"
#include "database/core/db_status.h"
#include "database/core/file_history_db.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_dump.h"
#include "database/core/record_type.h"
#include "database/history/data_set_record.h"
#include "database/history/named_record.h"
#include "foundation/status_routing.h"
#include "mover/target_client.h"
#include "runtime/byte_order.h"
#include "runtime/path.h"

namespace orv {
namespace {

// Keeps data sets as variable-length records, a little-endian fixed part followed by the name,
// which can be walked by size, access time or ratio. The decode and encode pair turns table
// buffers into DbEligibleRecord and back, while the key builder reads the same byte offsets
// directly, so a change of layout must reach all three. After a pass,
// HSM_UpdateHistoryFromEligible walks the records; for each one the target is asked what it holds
// now, the matching history record is marked to suit, and the eligible record is deleted.
constexpr DatabaseMemberDef kMembers[] = {{8, 0, 1, 1}, {8, 0, 1, 2}, {0, 0, 0, 0}};

// The 2 in the index row counts the rows of kMembers before its zero row, so a member added there
// must raise it too. A zero row ends this table as well.
constexpr DatabaseFileDef kFiles[] = {
    {kDbIndexFile, kEligibleSizeKey, 0, "TMPEDBNX", 8, kDbExtensionSize, kDbModeFixedNormal, 0, 0,
     2, kMembers},
    {kDbDataFile, kEligibleDataFile, 0, "TMPEDBDT", kEligibleFixedLength, kDbExtensionSize,
     kDbModeVarNormal, 0, 0, 0, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

const DatabaseOps kOps = {DB_DestroyDatabase,   DB_CloseDatabaseFiles,       DB_CloseDatabase,
                          nullptr,              HSM_EligibleFileDefinitions, DB_CheckVersion,
                          DB_OpenDatabaseFiles, DB_AssumeExpectedVersion,    DB_SkipVersionWrite};

constexpr DbRecordMethods kMethods = {HSM_PrintEligibleTypeName, HSM_PrintEligibleRecord,
                                      HSM_UpdateEligibleKey, HSM_BuildEligibleKey,
                                      DB_DefaultCheckRecord};

// Offset of a key's field in the record.
size_t KeyField(int16_t key_number) {
  // Offset 0 is the directory index, which no key uses, so 0 can also mean that a key has no
  // field; callers test for it.
  switch (key_number) {
    case kEligibleSizeKey: return 4;
    case kEligibleAccessKey: return 8;
    case kEligibleRatioKey: return 12;
    default: return 0;
  }
}

// True while every file of the database is open.
bool AllFilesOpen(Database* db) {
  uint32_t flag = 1;
  Status status = DB_ForEachFileWhile(db, DB_IsFileOpen, &flag);
  // A walk that fails counts as not open, so the history is then left alone.
  return !status && flag != 0;
}

constexpr uint16_t kMigratedFlags = kDataSetMigrated;

// One eligible record: the history record of its file is marked by what the
// target now holds; the eligible record goes in every case.
Status UpdateOne(DbTable* eligible, FileHistoryDatabase* history, TargetServiceSession* session) {
  const DbEligibleRecord elf = HSM_GetEligible(eligible);
  DbTablePtr data_sets(DB_NewDataSetTable(history, kHistoryDataSetKey));
  PathName* path = PATH_New(kPathDefaultCapacity);
  // Without a session there is no target name space to go by, so the history's own is used.
  PATH_SetNameSpace(path, session != nullptr ? session->name_space.type : history->name_space);
  Status status;
  char name[kDbMaxPlainNameLength + 1] = {};
  // The history is searched by directory index and last name component, so the full name is split
  // here.
  if (PATH_Set(path, elf.name) != 0 || PATH_Pop(path, name, sizeof name) == nullptr) {
    status = STATUS_New(kHsmNoHistoryRecord, nullptr, "%s", elf.name);
    (void)EH_ReportStatus(STATUS_GetReporter(), std::move(status));
  } else {
    // Puts the popped component back, because the scan below needs the full path.
    PATH_RedoOne(path);
    // Only the directory index and the plain name are filled in, as the search needs no more; the
    // rest stays zero.
    DbDataSetRecord record = {};
    record.path_index = elf.directory_index;
    std::memcpy(record.name, name, strnlen(name, kDbMaxPlainNameLength));
    DB_PutDataSet(data_sets.get(), record);
    Status found = DB_FindByHashedName(data_sets.get(), false);
    // A data set the history does not know is reported and does not count as a failure.
    if (found.code() == kDbNotFound) {
      (void)EH_ReportStatus(STATUS_GetReporter(),
                            STATUS_New(kHsmNoHistoryRecord, nullptr, "%s", elf.name));
    } else if (found) {
      status = std::move(found);
    } else if (session != nullptr) {
      // Reads the found record whole, so that writing it back changes nothing but the flags and
      // the day.
      record = DB_GetDataSet(data_sets.get());
      // The upper 16 bits are the day and the lower ones the time within it: 0x58C36000 gives
      // 0x58C3.
      const uint16_t day = static_cast<uint16_t>(elf.migrate_time >> 16);
      ScanEntry* entry = nullptr;
      Status scan = OVSM_ScanBeginAt(session, path, &entry);
      bool changed = false;
      if (!scan) {
        // A stub was expected and one is there. If the name holds real data instead, or no stub
        // was expected, the history stays as it was.
        if (elf.is_phantom != 0 && HSM_IsPhantom(entry)) {
          record.flags |= kDataSetPhantom | kMigratedFlags;
          record.migrate_day = day;
          changed = true;
        }
        // An error here also keeps the mark from being written, since the write below needs a
        // clean status.
        status = OVSM_ScanEnd(session, &entry);
      } else if (STATUS_HasCode(scan.get(), kOvsmNoDataSet)) {
        // Nothing is left under the name, which proves the migration only when no stub was meant
        // to stay; a missing stub marks nothing.
        if (elf.is_phantom == 0) {
          record.flags |= kMigratedFlags;
          record.migrate_day = day;
          changed = true;
        }
      } else {
        status = std::move(scan);
      }
      if (!status && changed) {
        DB_PutDataSet(data_sets.get(), record);
        status = DB_WriteTableRecord(data_sets.get());
      }
    }
  }
  PATH_Delete(path);
  // Runs after failures too, and chaining keeps an earlier error together with one from the
  // deletion.
  STATUS_Chain(&status, DB_DeleteTableRecord(eligible));
  return status;
}

}  // namespace

const DatabaseFileDef* HSM_EligibleFileDefinitions(Database*) { return kFiles; }

void HSM_DecodeEligible(const uint8_t* bytes, uint16_t length, DbEligibleRecord* record) {
  *record = DbEligibleRecord{};
  // A record too short for the fixed part decodes as all zeros with an empty name.
  if (length < kEligibleFixedLength) return;
  record->directory_index = LoadLe32(bytes);
  record->size = LoadLe32(bytes + 4);
  record->last_access_time = LoadLe32(bytes + 8);
  record->access_ratio = LoadLe32(bytes + 12);
  record->migrate_time = LoadLe32(bytes + 16);
  record->is_phantom = bytes[20];
  // The name ends at its zero byte, at the end of the record or at the size of the field,
  // whichever comes first, so an unterminated name is not read past the record.
  const size_t room = length - kEligibleFixedLength;
  const size_t n = strnlen(reinterpret_cast<const char*>(bytes + kEligibleFixedLength),
                           room < kEligibleNameSize - 1 ? room : kEligibleNameSize - 1);
  std::memcpy(record->name, bytes + kEligibleFixedLength, n);
  record->name[n] = '\0';
}

// The buffer must have room for the fixed part and kEligibleNameSize bytes. The length returned
// counts the closing zero: a name of 10 characters gives kEligibleFixedLength + 11.
uint16_t HSM_EncodeEligible(const DbEligibleRecord& record, uint8_t* bytes) {
  std::memset(bytes, 0, kEligibleFixedLength);
  StoreLe32(bytes, record.directory_index);
  StoreLe32(bytes + 4, record.size);
  StoreLe32(bytes + 8, record.last_access_time);
  StoreLe32(bytes + 12, record.access_ratio);
  StoreLe32(bytes + 16, record.migrate_time);
  bytes[20] = record.is_phantom;
  const size_t n = strnlen(record.name, kEligibleNameSize - 1);
  std::memcpy(bytes + kEligibleFixedLength, record.name, n);
  bytes[kEligibleFixedLength + n] = 0;
  return static_cast<uint16_t>(kEligibleFixedLength + n + 1);
}

DbEligibleRecord HSM_GetEligible(const DbTable* table) {
  DbEligibleRecord record;
  HSM_DecodeEligible(table->record->buffer, table->record->length, &record);
  return record;
}

// Sets the length along with the bytes, because decoding uses it to bound the name.
void HSM_PutEligible(DbTable* table, const DbEligibleRecord& record) {
  table->record->length = HSM_EncodeEligible(record, table->record->buffer);
}

// The caller owns the database returned. On failure the half-built one is deleted, the result is
// null and the reason is in *status.
EligibleFileDatabase* HSM_NewEligibleDatabase(PathName* directory, const char* version,
                                              uint16_t base, const char* extension,
                                              Status* status) {
  auto* db = new EligibleFileDatabase();
  db->ops = &kOps;
  *status = DB_InitDatabase(db, directory, version, base, extension, kEligibleDisplayName,
                            kEligibleLockPrefix);
  if (*status) {
    DB_DeleteDatabase(db);
    return nullptr;
  }
  return db;
}

void HSM_InitEligibleTable(DbTable* table, Database* db, int16_t key_number) {
  DBKEY** keys = DB_NewKeyList({DB_NewKey(db, kEligibleSizeKey, 4, true, true),
                                DB_NewKey(db, kEligibleAccessKey, 4, true, true),
                                DB_NewKey(db, kEligibleRatioKey, 4, true, true)});
  DB_InitTable(table, &kMethods, keys,
               DB_NewDataFile(db, true, kEligibleDataFile, kEligibleMaxLength), key_number);
}

DbTable* HSM_NewEligibleTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  HSM_InitEligibleTable(table, db, key_number);
  return table;
}

void HSM_BuildEligibleKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  const size_t at = KeyField(key->file_number);
  if (at != 0) {
    DB_ClearKeyValue(key);
    // Big-endian, so that comparing bytes gives numeric order: 255 becomes 00 00 00 FF and sorts
    // before 256, 00 00 01 00. In the record's little-endian form, 255 would come after it.
    StoreBe32(key->value, LoadLe32(file->buffer + at));
  }
  DB_KeyFollowsRecord(key, file);
}

Status HSM_UpdateEligibleKey(DbTable* table, DBKEY* key) {
  // A key without a field in the record has nothing to update, which counts as success.
  if (KeyField(key->file_number) == 0) return nullptr;
  return DB_UpdateKeyFromRecords(table, key);
}

int HSM_PrintEligibleTypeName(DbTable*, std::FILE* out) {
  std::fputs("DBELF", out);
  return 0;
}

int HSM_PrintEligibleRecord(DbTable* table, std::FILE* out) {
  const DbEligibleRecord r = HSM_GetEligible(table);
  std::fprintf(out, "\n  File Name        :  %s", r.name);
  std::fprintf(out, "\n  Dpndx            :  %lu", static_cast<unsigned long>(r.directory_index));
  std::fprintf(out, "\n  Size             :  %lu", static_cast<unsigned long>(r.size));
  std::fprintf(out, "\n  Last Access Time :  %s", DB_TimeText(r.last_access_time).c_str());
  std::fprintf(out, "\n  Access Ratio     :  %lu", static_cast<unsigned long>(r.access_ratio));
  std::fprintf(out, "\n  Is Phantom       :  %s", r.is_phantom != 0 ? "TRUE" : "FALSE");
  std::fprintf(out, "\n  Migrate Time     :  %s", DB_TimeText(r.migrate_time).c_str());
  std::fputs("\n", out);
  return 0;
}

// Tests for the local time 01:23:44 on any date. The even second survives two-second DOS times
// unchanged.
bool HSM_IsPhantomStamp(const DateTime* modified) {
  return modified != nullptr && modified->local.tm_hour == 1 && modified->local.tm_min == 23 &&
         modified->local.tm_sec == 44;
}

bool HSM_IsPhantom(ScanEntry* entry) {
  if (entry == nullptr || entry->info == nullptr || entry->session == nullptr) return false;
  // A stub has no data, so any size other than zero rules it out before the costlier tests.
  if (LoadLe32(entry->info + kScanValueAt + 12) != 0 || entry->session->prefix == 0) return false;
  // Only a stub the target service wrote: a user's empty file may have the
  // stub's time.
  if (!OVSM_EntryIsOwnStub(entry)) return false;
  DateTime stamp = {};
  if (!OVSM_EntryDateTimeFid116(entry, &stamp)) return false;
  if (HSM_IsPhantomStamp(&stamp)) return true;
  // A DOS seconds field of 31 (62 seconds) is the other mark of a stub.
  return (LoadLe32(entry->info + kScanDosTimeAt + 8) & 0x1F) == 31;
}

// Does nothing, and reports no error, when a database is missing or not fully open or no update
// was counted. With a null session no history record is marked, yet the eligible records are still
// deleted.
Status HSM_UpdateHistoryFromEligible(EligibleFileDatabase* eligible, FileHistoryDatabase* history,
                                     TargetServiceSession* session) {
  if (eligible == nullptr || history == nullptr || !AllFilesOpen(history) ||
      !AllFilesOpen(eligible) || eligible->update_count == 0) {
    return nullptr;
  }
  DbTablePtr table(HSM_NewEligibleTable(eligible, kEligibleSizeKey));
  return DB_ForEachRecord(table.get(), 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
    return UpdateOne(t, history, session);
  });
}

}  // namespace orv
