/*
 * Keeps an installation's job queue: one queue record with name, state, server and job count, and
 * one record per job entry, all in a single data file with three indexes. JOBQ_Open must succeed
 * before the other database calls, which answer kJobqNotOpen otherwise; most of them go through
 * Operation, which puts a table and an update bracket around a small body. Entries are turned from
 * stored little-endian records into JobEntry objects that own their path. A separate part asks
 * servers over the transport for their installation paths and collects them sorted and without
 * duplicates. The print functions at the end show both record kinds as text.
 */
#include "adminlib/job_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "adminlib/packed_time.h"
#include "adminlib/server_machine.h"
#include "database/check/db_check.h"
#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_dump.h"
#include "database/core/record_type.h"
#include "foundation/date_time.h"
#include "foundation/fs_helpers.h"
#include "foundation/operation_codes.h"
#include "foundation/status_routing.h"
#include "platform/clock.h"
#include "platform/computer_name.h"
#include "platform/files.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "service/channel_messages.h"
#include "service/message_header.h"
#include "service/netipc_codes.h"
#include "service/service_names.h"
#include "service/transport_manager.h"

namespace orv {

namespace {

// Both record kinds live in the one data file. The first index finds the queue record, the other
// two find entries by identifier and by entry time. The row of zeros ends the table.
constexpr DatabaseFileDef kJobqFiles[] = {
    {kDbDataFile, kJobqDataFile, 0, "JQDT", kJobEntryRecordSize, kDbExtensionSize,
     kDbModeVarNormal, 0, 0, 0, nullptr},
    {kDbIndexFile, kJobqQueueKey, 0, "JQNX", kJobqQueueKeyLength, kDbExtensionSize,
     kDbModeFixedNormal, 0, 0, 0, nullptr},
    {kDbIndexFile, kJobqIdentifierKey, 0, "JQIX", kJobqIdentifierKeyLength, kDbExtensionSize,
     kDbModeFixedNormal, 0, 0, 0, nullptr},
    {kDbIndexFile, kJobqEntryTimeKey, 0, "JQTX", kJobqEntryTimeKeyLength, kDbExtensionSize,
     kDbModeFixedNormal, 0, 0, 0, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

const DatabaseFileDef* JobqFileDefinitions(Database* db) {
  // There is one file layout, for kJobqVersion; a database that expects another version gets no
  // definitions.
  return DB_CompareVersions(db->expected_version, kJobqVersion) == 0 ? kJobqFiles : nullptr;
}

const DatabaseOps kJobqOps = {DB_DestroyDatabase,   DB_CloseDatabaseFiles, DB_CloseDatabase,
                              nullptr,              JobqFileDefinitions,   DB_CheckVersion,
                              DB_OpenDatabaseFiles, DB_AssumeExpectedVersion,
                              DB_SkipVersionWrite};

int PrintQueueTypeName(DbTable*, std::FILE* out) { return DB_PrintTypeNameOf(out, "JOB QUEUE"); }
int PrintEntryTypeName(DbTable*, std::FILE* out) { return DB_PrintTypeNameOf(out, "JOB ENTRY"); }

// There is one queue record, so its key is the constant 1, stored as the bytes 00 01, and does not
// depend on the record's content. ReadQueueRecord relies on this.
void BuildQueueKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  DB_ClearKeyValue(key);
  if (key->file_number == kJobqQueueKey) StoreBe16(key->value, 1);
  DB_KeyFollowsRecord(key, file);
}

// Builds the key of whichever index is asked for; a key of another file keeps its cleared value.
void BuildEntryKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  DB_ClearKeyValue(key);
  if (key->file_number == kJobqIdentifierKey) {
    DB_PutKeyText(key, 0, file->buffer + jobq::kIdentifier, kJobqIdentifierKeyLength);
  } else if (key->file_number == kJobqEntryTimeKey) {
    // The record holds the time with the low byte first, the key needs the high byte first so that
    // comparing bytes gives time order. The time 258 is 02 01 00 00 in the record and 00 00 01 02
    // in the key.
    StoreBe32(key->value, LoadLe32(file->buffer + jobq::kEntryTime));
  }
  DB_KeyFollowsRecord(key, file);
}

// The queue and entry tables work on the same data file. What separates them is their print
// functions and key builder, together with the keys given to each table.
constexpr DbRecordMethods kQueueMethods = {PrintQueueTypeName, JOBQ_PrintQueueRecord,
                                           DB_UpdateKeyFromRecords, BuildQueueKey,
                                           DB_DefaultCheckRecord};
constexpr DbRecordMethods kEntryMethods = {PrintEntryTypeName, JOBQ_PrintEntryRecord,
                                           DB_UpdateKeyFromRecords, BuildEntryKey,
                                           DB_DefaultCheckRecord};

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

// Bounded copy out of a fixed field into `out` (always terminated).
void CopyOut(const uint8_t* field, size_t width, char* out, size_t size) {
  const std::string_view text = DB_FieldText(field, width);
  // One byte is kept for the terminator, so size must be at least 1. A 49-byte field with 20
  // characters copied to a 13-byte buffer gives 12 characters and a zero.
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  // The whole rest is cleared, not just one byte, so no earlier content of the buffer is left
  // behind the text.
  std::memset(out + n, 0, size - n);
}

void CopyIn(uint8_t* field, size_t width, const char* text) {
  // Clearing first removes the tail of a longer old text, and copying at most width - 1 characters
  // keeps the field terminated: a 128-byte field takes 127. A null text leaves the field empty.
  std::memset(field, 0, width);
  if (text != nullptr) std::memcpy(field, text, strnlen(text, width - 1));
}

std::string PathText(const JobQueueApi* api) {
  // Status texts may be built when no path is set; they then carry an empty path.
  if (api->path == nullptr) return {};
  char text[kJobqPathMost + 1];
  PATH_CopyText(api->path, text, sizeof(text));
  return text;
}

// The failing status, then the operation's code with the installation path.
Status Fail(const JobQueueApi* api, Status status, StatusCode code) {
  // The cause stays in front and the operation's code follows, so a caller can test for either
  // one.
  STATUS_Chain(&status, STATUS_New(code, nullptr, "%s", PathText(api).c_str()));
  return status;
}

// One database operation: refused when not open; the table made, the body
// run inside the update bracket, the table freed; a failure chained with
// the operation's code.
template <class MakeTable, class Body>
Status Operation(JobQueueApi* api, StatusCode code, MakeTable&& make, Body&& body) {
  if (api->open == 0) return STATUS_New(kJobqNotOpen, nullptr, "");
  TablePtr table(make(api->db));
  Status status = DB_BeginUpdate(api->db);
  if (status.ok()) {
    status = body(table.get());
    // The bracket is closed after a failed body too, since it was opened. It is not closed when
    // DB_BeginUpdate itself failed.
    STATUS_Chain(&status, DB_EndUpdate(api->db));
  }
  table.reset();
  if (status) return Fail(api, std::move(status), code);
  return nullptr;
}

// Gives the table maker the one-argument form that Operation calls.
DbTable* QueueTable(Database* db) { return JOBQ_NewQueueTable(db, kJobqQueueKey); }

Status ReadQueueRecord(DbTable* table) {
  // The search key is put into the record's first field before the lookup. Callers that change a
  // field read the record this way first, so that the write stores the other fields unchanged.
  StoreLe16(table->record->buffer, 1);
  return DB_FindRecord(table, DB_FindKey, nullptr);
}

// The no-time identifier: number 0, the moment of the no-time marker.
OperationId NoTimeIdentifier() {
  OperationId id{};
  DateTime dt;
  PTM_InitDateTime(&dt);
  PTM_SetDateTime(&dt, static_cast<int32_t>(kJobqNoStartTime));
  id.moment = PTM_PackDosTime(&dt);
  return id;
}

// Times in the records are 32-bit seconds, hence the narrowing.
uint32_t Now() { return static_cast<uint32_t>(platform::CurrentClock().NowSeconds()); }

}  // namespace

// Takes over the directory in every case: it is deleted here when there is no memory, and
// afterwards it goes with the database, which is why the later failure path deletes just the
// database.
Database* DB_NewJobQueueDatabase(PathName* directory, Status* status) {
  auto* db = new (std::nothrow) Database();
  if (db == nullptr) {
    PATH_Delete(directory);
    return nullptr;
  }
  db->ops = &kJobqOps;
  *status = DB_InitDatabase(db, directory, kJobqVersion, kDbAllocateBase, kJobqExtension,
                            kJobqName, kJobqLockPrefix);
  if (*status) {
    DB_DeleteDatabase(db);
    return nullptr;
  }
  return db;
}

DbTable* JOBQ_NewQueueTable(Database* db, int16_t current_key) {
  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  if (table == nullptr) return nullptr;
  // The queue record has a single key, so current_key is expected to be kJobqQueueKey, as
  // QueueTable passes it.
  DBKEY* key = DB_NewKey(db, kJobqQueueKey, kJobqQueueKeyLength, true, false);
  DbDataFile* record = DB_NewDataFile(db, true, kJobqDataFile, kJobQueueRecordSize);
  record->length = kJobQueueRecordSize;
  DB_InitTable(table, &kQueueMethods, DB_NewKeyList({key}), record, current_key);
  return table;
}

// Carries both entry keys, so that a record is indexed by identifier and by entry time. The
// caller's current_key selects the index that searches and walks follow.
DbTable* JOBQ_NewEntryTable(Database* db, int16_t current_key) {
  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  if (table == nullptr) return nullptr;
  DBKEY* identifier = DB_NewKey(db, kJobqIdentifierKey, kJobqIdentifierKeyLength, true, false);
  DBKEY* entry_time = DB_NewKey(db, kJobqEntryTimeKey, kJobqEntryTimeKeyLength, true, false);
  DbDataFile* record = DB_NewDataFile(db, true, kJobqDataFile, kJobEntryRecordSize);
  record->length = kJobEntryRecordSize;
  DB_InitTable(table, &kEntryMethods, DB_NewKeyList({identifier, entry_time}), record,
               current_key);
  return table;
}

// ---------------------------------------------------------------------------
// The API.

void JOBQ_Init(JobQueueApi* api) { *api = JobQueueApi{}; }

// Returns null when there is no memory. JOBQ_Init overwrites the fields and releases nothing, so
// it belongs on a new structure and not on one that holds a database.
JobQueueApi* JOBQ_New() {
  auto* api = new (std::nothrow) JobQueueApi();
  if (api != nullptr) JOBQ_Init(api);
  return api;
}

void JOBQ_Delete(JobQueueApi* api) {
  if (api == nullptr) return;
  // Closing first releases the database and the paths, which the structure holds as plain
  // pointers.
  JOBQ_Close(api);
  delete api;
}

// Builds the database object, checks its version, opens the files and reads the queue record; the
// queue counts as open once that record has been read. After that the subdirectory is made. A
// failure at any of these steps is unwound at the end, so the caller gets either an open queue or
// one without database and paths.
Status JOBQ_Open(JobQueueApi* api, const char* path) {
  api->open = 0;
  Status status;
  PathName* directory = PATH_New(kJobqPathMost);
  if (directory == nullptr || PATH_ParseFullName(directory, path) != 0) {
    PATH_Delete(directory);
    status = STATUS_New(kJobqOpen, nullptr, "%s", path);
    return status;
  }
  JOBQ_Close(api);
  // DB_NewJobQueueDatabase takes over directory, so the path that the API keeps for itself is
  // copied beforehand.
  PathName* own = PATH_Clone(directory);
  api->db = DB_NewJobQueueDatabase(directory, &status);
  if (api->db != nullptr) {
    // The version is checked before the files are opened, so a database of another version is not
    // worked on.
    status = api->db->ops->check(api->db);
    if (status) {
      STATUS_Chain(&status, STATUS_New(kJobqCheck, nullptr, "%s", path));
    } else if (!(status = DB_OpenDatabaseFiles(api->db))) {
      TablePtr table(QueueTable(api->db));
      status = DB_BeginUpdate(api->db);
      if (status.ok()) {
        status = ReadQueueRecord(table.get());
        if (status.ok()) {
          api->path = own;
          // The path now belongs to api. Clearing own keeps the PATH_Delete(own) further down from
          // freeing it; on the other ways through, that call releases the unused copy.
          own = nullptr;
          char server[kServerNameSize];
          CopyOut(table->record->buffer + jobq::kQueueServer, kServerNameSize, server,
                  sizeof(server));
          api->server_name = server;
          api->open = 1;
        }
        STATUS_Chain(&status, DB_EndUpdate(api->db));
      }
    }
  }
  // Both tests are needed: closing the update bracket can fail after open has been set to 1.
  if (api->open == 1 && status.ok()) {
    PathName* sub = PATH_Clone(api->path);
    if (sub == nullptr) {
      status = STATUS_New(MakeStatusCode(kModuleNt, ENOMEM), nullptr, "");
    } else {
      PATH_Append(sub, kJobqSubdirectory);
      Status made = OVCLIB_CreateDirectoryTree(sub);
      // The directory is there already after the first successful open, so that answer does not
      // count as a failure.
      if (made && !STATUS_HasCode(made.get(), kOvclibPathExists)) status = std::move(made);
      PATH_Delete(sub);
    }
    if (status.ok()) {
      api->second_path = PATH_New(kJobqPathMost);
      if (api->second_path != nullptr) PATH_Set(api->second_path, kJobqSecondPath);
    }
  }
  PATH_Delete(own);
  if (status || api->open == 0) {
    api->open = 0;
    // There may be no database and yet no status, for instance when memory ran out. The caller
    // then still gets kJobqOpen; in the other cases it is chained behind the cause.
    if (status.ok()) status = STATUS_New(kJobqOpen, nullptr, "%s", path);
    else STATUS_Chain(&status, STATUS_New(kJobqOpen, nullptr, "%s", path));
    if (api->db != nullptr) {
      (void)DB_CloseDatabaseFiles(api->db);
      DB_DeleteDatabase(api->db);
      api->db = nullptr;
    }
    PATH_Delete(api->path);
    api->path = nullptr;
    PATH_Delete(api->second_path);
    api->second_path = nullptr;
  }
  return status;
}

// Releases whatever is present and leaves the structure as JOBQ_Init does. It therefore also fits
// a structure that was not opened, whose open failed, or whose database was removed, and a second
// call finds nothing to do.
void JOBQ_Close(JobQueueApi* api) {
  PATH_Delete(api->path);
  api->path = nullptr;
  PATH_Delete(api->second_path);
  api->second_path = nullptr;
  if (api->db != nullptr) {
    // The files are closed only for a queue that was opened completely; JOBQ_Open cleans up its
    // own failed attempts.
    if (api->open != 0) (void)DB_CloseDatabaseFiles(api->db);
    DB_DeleteDatabase(api->db);
  }
  api->db = nullptr;
  api->server_name.clear();
  *api = JobQueueApi{};
}

Status JOBQ_GetName(JobQueueApi* api, char* name, size_t size) {
  // Clearing the output first means that a failed read leaves an empty name.
  if (size != 0) std::memset(name, 0, size);
  return Operation(api, kJobqNameRead, QueueTable, [&](DbTable* table) -> Status {
    if (Status status = ReadQueueRecord(table)) return status;
    CopyOut(table->record->buffer + jobq::kQueueName, 128, name, size);
    return nullptr;
  });
}

// Follows the same steps as Operation, but the status chained on failure carries the name that
// could not be written in place of the installation path.
Status JOBQ_SetName(JobQueueApi* api, const char* name) {
  if (api->open == 0) return STATUS_New(kJobqNotOpen, nullptr, "");
  TablePtr table(QueueTable(api->db));
  Status status = DB_BeginUpdate(api->db);
  if (status.ok()) {
    status = ReadQueueRecord(table.get());
    if (status.ok()) {
      // Names longer than 127 characters are cut to fit the 128-byte field with its terminator.
      CopyIn(table->record->buffer + jobq::kQueueName, 128, name);
      status = DB_WriteTableRecord(table.get());
    }
    STATUS_Chain(&status, DB_EndUpdate(api->db));
  }
  if (status) STATUS_Chain(&status, STATUS_New(kJobqNameWrite, nullptr, "%s", name));
  return status;
}

Status JOBQ_GetQueueState(JobQueueApi* api, uint16_t* state) {
  *state = 0;
  // The exclusive hooks (modes 2, then 1 on JOBQ-34) succeed in this program.
  return Operation(api, kJobqStateRead, QueueTable, [&](DbTable* table) -> Status {
    // When this fails the output stays 0, a value the dump also shows as "Stopped". Callers have
    // to test the status before they use the state.
    if (Status status = ReadQueueRecord(table)) return status;
    *state = LoadLe16(table->record->buffer + jobq::kQueueState);
    return nullptr;
  });
}

Status JOBQ_SetQueueState(JobQueueApi* api, uint16_t state) {
  return Operation(api, kJobqStateWrite, QueueTable, [&](DbTable* table) -> Status {
    if (Status status = ReadQueueRecord(table)) return status;
    // The value is stored without a range check. The dump has names for 0 to 2 and shows anything
    // above as "Other".
    StoreLe16(table->record->buffer + jobq::kQueueState, state);
    return DB_WriteTableRecord(table);
  });
}

Status JOBQ_GetEntryCount(JobQueueApi* api, uint32_t* count) {
  *count = 0;
  return Operation(api, kJobqCountRead, QueueTable, [&](DbTable* table) -> Status {
    if (Status status = ReadQueueRecord(table)) return status;
    *count = LoadLe32(table->record->buffer + jobq::kQueueCount);
    return nullptr;
  });
}

Status JOBQ_ListEntries(JobQueueApi* api, JobEntryList* entries) {
  entries->clear();
  // Selects the identifier index, so the entries come out in the order of their identifiers.
  const auto make = [](Database* db) { return JOBQ_NewEntryTable(db, kJobqIdentifierKey); };
  Status status = Operation(api, kJobqList, make, [&](DbTable* table) -> Status {
    // The stored count only sizes the first block: the list takes every
    // record the table holds.
    uint32_t count = 0;
    {
      TablePtr queue(QueueTable(api->db));
      if (ReadQueueRecord(queue.get()).ok()) {
        count = LoadLe32(queue->record->buffer + jobq::kQueueCount);
      }
    }
    // Bounds the reservation, so a wrong count cannot demand a huge block. A stored count of 5000
    // reserves 1024 places, and the list grows by itself beyond that. If the count cannot be read,
    // nothing is reserved.
    entries->reserve(std::min<uint32_t>(count, 1024));
    return DB_ForEachRecord(table, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      JobEntry* entry = nullptr;
      if (Status built = JOBQ_EntryFromRecord(t->record->buffer, &entry)) {
        STATUS_Chain(&built, STATUS_New(kJobqEntryBuild, nullptr, "%s", PathText(api).c_str()));
        // One entry that cannot be built ends the walk, and the whole list is emptied below.
        return built;
      }
      // From here the list owns the entry and frees it through JOBQ_DeleteEntry, which also
      // deletes its path.
      entries->emplace_back(entry, JOBQ_DeleteEntry);
      return nullptr;
    });
  });
  // The caller gets the complete list or none of it.
  if (status) entries->clear();
  return status;
}

// The pointer refers to the text inside api and becomes invalid when the name is set again or the
// queue is closed.
const char* JOBQ_GetServerName(const JobQueueApi* api) { return api->server_name.c_str(); }

void JOBQ_SetServerName(JobQueueApi* api, const char* name) {
  // Changes the remembered name alone; the queue record on disk keeps the server name it has.
  api->server_name = std::string(name, strnlen(name, kServerNameSize - 1));
}

// ---------------------------------------------------------------------------
// Entries.

void JOBQ_InitEntry(JobEntry* entry, uint16_t kind) {
  // Clears without releasing anything, so an entry that already owns a path must not be passed in
  // again. The zeros also supply the terminators for the bounded copies below.
  std::memset(entry, 0, sizeof(*entry));
  char domain[kServerAccountSize] = {};
  // Not knowing the domain does not stop the entry from being made. The failure is reported, and
  // the creator text then starts with the separator.
  if (Status status = NETWORK_GetAccountDomain(domain, sizeof(domain))) {
    (void)EH_ReportStatus(STATUS_GetReporter(), std::move(status));
    domain[0] = '\0';
  }
  const std::string creator =
      std::string(domain) + kJobqCreatorSeparator + platform::ComputerName();
  std::memcpy(entry->creator, creator.data(), std::min(creator.size(), sizeof(entry->creator) - 1));
  entry->creation_time = Now();
  // start_time is still 0 here, so this sets it to the no-start marker.
  JOBQ_CheckStartTime(entry);
  DateTime created;
  PTM_InitDateTime(&created);
  PTM_SetDateTime(&created, static_cast<int32_t>(entry->creation_time));
  PTM_FormatDateTime(&created, entry->text, 23, kJobqCreationFormat);
  std::memcpy(entry->short_text, kJobqDefaultShortText,
              strnlen(kJobqDefaultShortText, sizeof(entry->short_text) - 1));
  entry->identifier = NoTimeIdentifier();
  entry->second_identifier = NoTimeIdentifier();
  entry->kind = kind;
  entry->result = kJobqNewResult;
  entry->path = PATH_New(kJobqPathMost);
}

JobEntry* JOBQ_NewEntry(uint16_t kind) {
  auto* entry = static_cast<JobEntry*>(MEM_Alloc(sizeof(JobEntry)));
  // MEM_Alloc gives raw memory for the plain structure, and JOBQ_InitEntry sets all of it. Such
  // entries go back through JOBQ_DeleteEntry, not through delete.
  if (entry != nullptr) JOBQ_InitEntry(entry, kind);
  return entry;
}

void JOBQ_DeleteEntry(JobEntry* entry) {
  if (entry == nullptr) return;
  PATH_Delete(entry->path);
  MEM_Free(entry);
}

// With the clock at 1000, a start time of 0 becomes the no-start marker, 1500 also becomes the
// marker and sets entry_time to 1000, and 900 stays as it is.
void JOBQ_CheckStartTime(JobEntry* entry) {
  const uint32_t now = Now();
  if (entry->start_time == 0) {
    entry->start_time = kJobqNoStartTime;
  } else if (entry->start_time > now) {
    entry->start_time = kJobqNoStartTime;
    entry->entry_time = now;
  }
}

void JOBQ_SetEntryStartTime(JobEntry* entry, uint32_t time) {
  // Entries in the states the dump calls Held, Ended and Running keep their times. In the other
  // states the call sets both times to the same value.
  if (entry->state == 2 || entry->state == 3 || entry->state == 6) return;
  entry->start_time = time;
  entry->entry_time = time;
}

// Maps the stored state, the flags and the start time to one display number. States 2 to 6 decide
// alone; for the others flag bit 2 goes before bit 1, and the start time counts last. State 0 with
// flags 3 gives 7; with no flags and a start time set it gives 9, otherwise 2.
int JOBQ_EntryDisplayState(const JobEntry* entry) {
  switch (entry->state) {
    case 6: return 4;
    case 5: return 1;
    case 4: return 6;
    case 3: return 5;
    case 2: return 3;
    default: break;
  }
  if (entry->flags & 2) return 7;
  if (entry->flags & 1) return 8;
  if (entry->start_time != kJobqNoStartTime) return 9;
  return 2;
}

Status JOBQ_EntryFromRecord(const uint8_t* r, JobEntry** out) {
  *out = nullptr;
  // The kind given here is overwritten from the record below. Going through JOBQ_NewEntry supplies
  // the path object and the no-time identifiers that the record may not replace.
  JobEntry* entry = JOBQ_NewEntry(3);
  if (entry == nullptr) return STATUS_New(MakeStatusCode(kModuleNt, ENOMEM), nullptr, "");
  CopyOut(r + jobq::kName, 49, entry->name, sizeof(entry->name));
  CopyOut(r + jobq::kCreator, 51, entry->creator, sizeof(entry->creator));
  entry->creation_time = LoadLe32(r + jobq::kCreated);
  // Has to be read before JOBQ_SetEntryStartTime is called, because the setter decides by the
  // state.
  entry->state = LoadLe16(r + jobq::kState);
  std::memcpy(entry->unused1, r + 110, 2);
  entry->flags = LoadLe16(r + jobq::kFlags);
  CopyOut(r + jobq::kShortText, 13, entry->short_text, sizeof(entry->short_text));
  CopyOut(r + jobq::kText, 100, entry->text, sizeof(entry->text));
  entry->unused2 = r[273];
  entry->kind = LoadLe16(r + jobq::kKind);
  entry->operation = LoadLe16(r + jobq::kOperation);
  entry->result = LoadLe16(r + jobq::kResult);
  CopyOut(r + jobq::kText1, 49, entry->text1, sizeof(entry->text1));
  CopyOut(r + jobq::kText2, 76, entry->text2, sizeof(entry->text2));
  CopyOut(r + jobq::kText3, 49, entry->text3, sizeof(entry->text3));
  entry->count1 = r[jobq::kCount1];
  entry->count2 = r[jobq::kCount2];
  entry->flag = r[jobq::kFlag];
  std::memcpy(entry->tail, r + jobq::kTail, 3);
  // The stored times as they stand: the start time through the setter
  // (which keeps the times of running and ended entries), the entry time
  // from the record.
  entry->start_time = LoadLe32(r + jobq::kStart);
  entry->entry_time = LoadLe32(r + jobq::kEntryTime);
  JOBQ_SetEntryStartTime(entry, LoadLe32(r + jobq::kStart));
  // The setter may have overwritten the entry time with the start time, so it is loaded again.
  // With state 0, start 500 and entry time 400, the setter makes both 500 and this line restores
  // 400.
  entry->entry_time = LoadLe32(r + jobq::kEntryTime);
  const std::string_view first = DB_FieldText(r + jobq::kIdentifier, 21);
  const std::string_view second = DB_FieldText(r + jobq::kSecondIdentifier, 21);
  Status status = ORV_ParseOperationIdText(&entry->identifier, first);
  // An empty second identifier is allowed and leaves the no-time identifier from JOBQ_InitEntry in
  // place. The first one has to parse.
  if (status.ok() && !second.empty()) {
    status = ORV_ParseOperationIdText(&entry->second_identifier, second);
  }
  if (status) {
    // The caller's pointer is still null at this point, so the half-filled entry has to be deleted
    // here.
    JOBQ_DeleteEntry(entry);
    return status;
  }
  *out = entry;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Removal.

Status JOBQ_RemoveDatabase(JobQueueApi* api) {
  if (api->open == 0) return STATUS_New(kJobqNotOpen, nullptr, "");
  // PATH_Append changes the path it is given, so the marker's name is built on a copy and
  // api->path stays the installation's directory.
  PathName* marker = PATH_Clone(api->path);
  Status status;
  if (marker == nullptr) {
    status = STATUS_New(MakeStatusCode(kModuleNt, ENOMEM), nullptr, "");
  } else {
    PATH_Append(marker, kJobqMarkerFile);
    platform::FileInfo info;
    const bool present = platform::StatFile(PATH_FullText(marker), &info);
    PATH_Delete(marker);
    // The marker file blocks the removal, and this is settled before the files are closed, so a
    // refused call leaves the queue open as it was.
    if (present) {
      status = STATUS_New(kJobqMarkerPresent, nullptr, "%s", PathText(api).c_str());
    }
    // An absent marker (JOBQ-56) is no error for the removal.
  }
  if (status.ok()) {
    // The files are closed before they are removed. If either step fails, the files are opened
    // again below, because open is still 1 and later calls would use the database.
    status = DB_CloseDatabaseFiles(api->db);
    if (status.ok()) status = DB_RemoveDatabaseFiles(api->db);
    if (status.ok()) {
      DB_DeleteDatabase(api->db);
      // With db cleared and open at 0, later operations answer kJobqNotOpen. The paths stay until
      // JOBQ_Close.
      api->db = nullptr;
      api->open = 0;
    } else {
      (void)DB_OpenDatabaseFiles(api->db);
    }
  }
  if (status) return Fail(api, std::move(status), kJobqNotRemoved);
  return nullptr;
}

// ---------------------------------------------------------------------------
// The installation path query.

void JOBQ_InitPathQuery(PathQuery* query) {
  // Drops the pointers without deleting the paths, so it is meant for a new query; a used one goes
  // through JOBQ_FreePathQuery.
  query->servers.clear();
  query->paths.clear();
}

void JOBQ_FreePathQuery(PathQuery* query) {
  for (PathName* path : query->paths) PATH_Delete(path);
  query->paths.clear();
  query->servers.clear();
}

// Checks the version and length of a reply and takes the terminated text after the header. The
// output is changed only on success.
Status JOBQ_ReadPathReply(const uint8_t* message, uint16_t length, std::string* path) {
  uint32_t type = 0;
  if (Status status = NETIPC_CheckReplyVersion(message, length, &type)) return status;
  if (length <= kMessageHeaderSize) {
    return STATUS_New(kNetipcTooLong, nullptr, "%d%s", length, "InstallationPathReply");
  }
  // Limits the search to the bytes that arrived and to the longest path with its terminator. Five
  // bytes after the header holding "ABCD" and a zero give "ABCD"; without the zero the message is
  // refused, and nothing past its end is read.
  const size_t room = std::min<size_t>(length - kMessageHeaderSize, kJobqPathMost + 1);
  const uint8_t* text = message + kMessageHeaderSize;
  const void* end = std::memchr(text, 0, room);
  if (end == nullptr) {
    return STATUS_New(kNetipcTooLong, nullptr, "%d%s", length, "InstallationPathReply");
  }
  path->assign(reinterpret_cast<const char*>(text), static_cast<const uint8_t*>(end) - text);
  return nullptr;
}

namespace {

// Receives until an InstallationPathReply arrives, at most 30 s.
Status AwaitPathReply(TransportManager* manager, std::string* path) {
  platform::Clock& clock = platform::CurrentClock();
  // The monotonic clock keeps a change of the system time from shortening or stretching the wait.
  const uint64_t started = clock.MonotonicMillis();
  std::vector<uint8_t> buffer(sizeof(InstallationPathReply));
  for (;;) {
    int ready = 0;
    if (Status status = NETIPC_Poll(manager, &ready)) return status;
    if (ready != 0) {
      uint16_t length = 0;
      if (Status status = NETIPC_Receive(manager, static_cast<uint16_t>(buffer.size()),
                                         buffer.data(), &length)) {
        return status;
      }
      // The length is tested first, so that the type is read from a complete header.
      if (length >= kMessageHeaderSize && MSG_Type(buffer.data()) == kMsgInstallationPathReply) {
        return JOBQ_ReadPathReply(buffer.data(), length, path);
      }
      continue;  // another message: wait on
    }
    // The limit is tested when no message is ready, so a reply that is already there is still
    // taken.
    if (clock.MonotonicMillis() - started >= kJobqPathReplyWaitMs) {
      return STATUS_New(kNetipcNoReply, nullptr, "");
    }
    // Pauses between polls so that waiting does not keep the processor busy.
    clock.SleepMillis(50);
  }
}

Status QueryOneServer(const std::string& server, PathQuery* query) {
  TransportManager* manager = NETIPC_New();
  if (manager == nullptr) return STATUS_New(MakeStatusCode(kModuleNt, ENOMEM), nullptr, "");
  Status status = NETIPC_Connect(manager, server.c_str(), kInstallationChannelName);
  if (status.ok()) {
    // The request is a bare header; its type says everything the server needs to know.
    uint8_t request[kMessageHeaderSize] = {};
    MSG_WriteHeader(request, kMsgInstallationPathRequest, nullptr);
    status = NETIPC_Send(manager, request, sizeof(request), 1);
  }
  std::string text;
  // Each step runs if the one before it succeeded, while the manager is closed and deleted at the
  // end on every way through.
  if (status.ok()) status = AwaitPathReply(manager, &text);
  if (status.ok()) {
    PathName* path = PATH_New(kJobqPathMost);
    if (path == nullptr || PATH_ParseFullName(path, text.c_str()) != 0) {
      PATH_Delete(path);
      status = STATUS_New(kNetipcTooLong, nullptr, "%d%s", static_cast<int>(text.size()),
                          "InstallationPathReply");
    } else {
      // Finds the sorted position, which depends on paths being in order already; this holds
      // because JOBQ_QueryServerPaths starts from an empty list and entries are inserted here.
      // With A and C present, B goes between them, and a second A is deleted.
      auto at = std::lower_bound(query->paths.begin(), query->paths.end(), path,
                                 [](PathName* a, PathName* b) { return PATH_CompareFull(a, b) < 0; });
      if (at != query->paths.end() && PATH_CompareFull(*at, path) == 0) {
        PATH_Delete(path);  // one copy of each path
      } else {
        // The query now owns the path and releases it in JOBQ_FreePathQuery or at the next query.
        query->paths.insert(at, path);
      }
    }
  }
  (void)NETIPC_Close(manager);
  NETIPC_Delete(manager);
  return status;
}

}  // namespace

Status JOBQ_QueryServerPaths(PathQuery* query) {
  // The results of an earlier run are deleted but the servers are kept, so the same query can be
  // run again.
  for (PathName* path : query->paths) PATH_Delete(path);
  query->paths.clear();
  for (const std::string& server : query->servers) {
    // The first server that fails ends the query. Paths collected from the servers before it stay
    // in the query and still have to be freed.
    if (Status status = QueryOneServer(server, query)) return status;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Dumps.

int JOBQ_PrintQueueRecord(DbTable* table, std::FILE* out) {
  const uint8_t* r = table->record->buffer;
  RecordDump dump(out, 16);
  dump.Unsigned("Key", LoadLe16(r));
  dump.Unsigned("Number", LoadLe16(r + 2));
  dump.Unsigned("Value", LoadLe32(r + 4));
  dump.Text("Queue name", r + jobq::kQueueName, 128);
  const std::string_view text = DB_FieldText(r + 136, 128);
  dump.Line("Description", text.empty() ? "<none>" : text);
  static const char* const kStates[] = {"Stopped", "Running", "Held for configuration"};
  const uint16_t state = LoadLe16(r + jobq::kQueueState);
  // The test keeps an unexpected stored state from indexing past the three names.
  dump.Line("Queue state", state <= 2 ? kStates[state] : "Other");
  dump.Text("Server name", r + jobq::kQueueServer, 49);
  dump.Text("Text", r + 315, 1025);
  dump.Unsigned("Job count", LoadLe32(r + jobq::kQueueCount));
  dump.Unsigned("Value 2", LoadLe32(r + 1344));
  return 0;
}

int JOBQ_PrintEntryRecord(DbTable* table, std::FILE* out) {
  const uint8_t* r = table->record->buffer;
  RecordDump dump(out, 20);
  dump.Text("Job name", r + jobq::kName, 49);
  dump.Text("Creator", r + jobq::kCreator, 51);
  const uint32_t start = LoadLe32(r + jobq::kStart);
  // The marker is not a real moment, so it is shown in words instead of as a date.
  if (start == kJobqNoStartTime) dump.Line("Start time", "<no start time>");
  else dump.Time("Start time", start);
  dump.Time("Creation time", LoadLe32(r + jobq::kCreated));
  // Indexed by the stored state, which is not the number JOBQ_EntryDisplayState returns: a running
  // entry is stored as 6 and displayed as 4.
  static const char* const kStates[] = {"Waiting", "Ready",   "Held",    "Ended",
                                        "Failed",  "Aborted", "Running", "Removed"};
  const uint16_t state = LoadLe16(r + jobq::kState);
  dump.Line("State", state <= 7 ? kStates[state] : "Unknown");
  dump.Time("Entry time", LoadLe32(r + jobq::kEntryTime));
  const uint16_t flags = LoadLe16(r + jobq::kFlags);
  // Compares the whole value, so an entry with both hold bits set (3) is shown as "Other", whereas
  // JOBQ_EntryDisplayState tests the bits one by one.
  dump.Line("Flags", flags == 0 ? "None" : flags == 1 ? "Held by user" :
                     flags == 2 ? "Held by operator" : "Other");
  dump.Text("Short text", r + jobq::kShortText, 13);
  const std::string_view text = DB_FieldText(r + jobq::kText, 100);
  dump.Line("Description", text.empty() ? "<none>" : text);
  dump.Text("Operation id", r + jobq::kIdentifier, 21);
  const std::string_view second = DB_FieldText(r + jobq::kSecondIdentifier, 21);
  dump.Line("Second id", second.empty() ? "<no time>" : second);
  static const char* const kKinds[] = {"Backup job", "Restore job", "Maintenance job"};
  const uint16_t kind = LoadLe16(r + jobq::kKind);
  // Kinds count from 1 and the array from 0: kind 2 takes kKinds[1], "Restore job". The range test
  // also keeps 0 from becoming a negative index.
  dump.Line("Kind", kind >= 1 && kind <= 3 ? kKinds[kind - 1] : "Unknown");
  const uint16_t operation = LoadLe16(r + jobq::kOperation);
  if (operation == 0) dump.Line("Operation", "<none>");
  else dump.Format("Operation", "%u %s", operation, OPCODE_Name(operation).c_str());
  dump.Format("Result", "0x%04X", LoadLe16(r + jobq::kResult));
  dump.Text("Text 1", r + jobq::kText1, 49);
  dump.Text("Text 2", r + jobq::kText2, 76);
  dump.Text("Text 3", r + jobq::kText3, 49);
  dump.Unsigned("Count 1", r[jobq::kCount1]);
  dump.Unsigned("Count 2", r[jobq::kCount2]);
  dump.Line("Flag", r[jobq::kFlag] == 1 ? "Set" : "Clear");
  return 0;
}

}  // namespace orv
