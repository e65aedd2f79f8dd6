// The selection of the transfer and of the data-set pass, and the rules of
// every class. Each rule runs its steps in order; the first step that
// decides ends it.
#include "mover/selection_rules.h"

#include <cstdint>
#include <cstring>

#include "database/control/session_record.h"
#include "database/core/db_data_file.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/history/backup_rule_record.h"
#include "database/history/data_set_record.h"
#include "database/history/history_lookup.h"
#include "database/history/named_record.h"
#include "database/history/path_record.h"
#include "database/history/version_record.h"
#include "foundation/status_routing.h"
#include "mover/data_set_change.h"
#include "mover/eligible_files.h"
#include "mover/target_client.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

namespace orv {
namespace {

// The ages of the governing rule.
DbBackupRuleRecord Rule(const OperationObject* op) {
  if (op->rule_stack == nullptr || op->rule_stack->rules_table == nullptr) {
    return DbBackupRuleRecord{};
  }
  return DB_GetBackupRule(op->rule_stack->rules_table);
}

int64_t Start(const OperationObject* op) { return op->start_time.time; }

// Start time minus the date-time, 0 when negative.
int64_t AgeOf(const OperationObject* op, const DateTime* date_time) {
  const int64_t age = Start(op) - (date_time != nullptr ? date_time->time : 0);
  return age < 0 ? 0 : age;
}

uint32_t TimeOf(const DateTime* date_time) {
  return date_time != nullptr ? static_cast<uint32_t>(date_time->time) : 0;
}

void Report(const OperationObject* op, StatusCode code, PathName* path) {
  if (op->notes_silenced != 0) return;
  (void)EH_ReportStatus(STATUS_GetReporter(),
                        STATUS_New(code, nullptr, "%s", path != nullptr ? PATH_FullText(path) : ""));
}

// The data set's history record, found by name under the current path.
enum class History { kPresent, kAbsent, kFailed };
History LookUp(OperationObject* op, DbDataSetRecord* record, Status* status) {
  if (op->data_sets == nullptr) return History::kAbsent;
  Status found = DB_FindByHashedName(op->data_sets, false);
  if (!found) {
    *record = DB_GetDataSet(op->data_sets);
    return History::kPresent;
  }
  if (found.code() == kDbNotFound) return History::kAbsent;
  *status = std::move(found);
  return History::kFailed;
}

// The history step of every rule: true when it decided. Without a record
// the data set's take is `when_absent`; a failed lookup takes nothing and
// hands its status back.
bool DecidedByLookup(OperationObject* op, DbDataSetRecord* record, Status* status,
                     uint32_t* take, uint32_t when_absent) {
  switch (LookUp(op, record, status)) {
    case History::kFailed:
      *take = 0;
      return true;
    case History::kAbsent:
      *take = when_absent;
      return true;
    case History::kPresent:
      break;
  }
  return false;
}

// A stub whose marks were never written (its mover ended between the stub
// and the history): the target service says it wrote it (its own mark on
// the file; no data and the stub's time alone are no proof, a user's empty
// file may show them), and its data was saved before. It is marked migrated
// and phantom now (at once), and it is never the data set's data. Returns
// true when it was such a stub; a write failure is in *status.
bool UnmarkedStub(OperationObject* op, DbDataSetRecord* record, uint32_t size,
                  const DateTime* date_time3, Status* status) {
  if ((record->flags & kDataSetPhantom) != 0 || size != 0 || record->first_save == 0 ||
      op->target == nullptr || op->target->prefix == 0 ||
      !OVSM_EntryIsOwnStub(op->target->entry) || !HSM_IsPhantomStamp(date_time3)) {
    return false;
  }
  record->flags |= static_cast<uint16_t>(kDataSetPhantom | kDataSetMigrated);
  record->flags &= static_cast<uint16_t>(~kDataSetDeleted);
  record->migrate_day = static_cast<uint16_t>(static_cast<uint32_t>(op->start_time.time) >> 16);
  DB_PutDataSet(op->data_sets, *record);
  *status = DB_WriteTableRecord(op->data_sets);
  return true;
}

// Phantom repair: a phantom that has data again loses its flag (written at
// once); one without data is not taken, nor is a stub not yet marked (which
// gets its marks). Returns true when it decided; a write failure is in
// *status.
bool PhantomRepair(OperationObject* op, DbDataSetRecord* record, uint32_t size,
                   const DateTime* date_time3, uint32_t* take, Status* status) {
  if (UnmarkedStub(op, record, size, date_time3, status)) {
    *take = 0;
    return true;
  }
  if ((record->flags & kDataSetPhantom) == 0) return false;
  if (size == 0) {
    *take = 0;
    return true;
  }
  record->flags &= static_cast<uint16_t>(~kDataSetPhantom);
  DB_PutDataSet(op->data_sets, *record);
  *status = DB_WriteTableRecord(op->data_sets);
  return static_cast<bool>(*status);
}

// The backup classes take a data set whose phantom flag could not be
// cleared; the failure is reported, not returned.
bool PhantomRepairTaking(OperationObject* op, DbDataSetRecord* record, uint32_t size,
                         const DateTime* date_time3, uint32_t* take) {
  Status status;
  if (!PhantomRepair(op, record, size, date_time3, take, &status)) return false;
  if (status) {
    (void)EH_ReportStatus(STATUS_GetReporter(), std::move(status));
    // A stub is never taken as the data set's data, even when its marks
    // could not be written.
    if ((record->flags & kDataSetPhantom) == 0 || size != 0) *take = 1;
  }
  return true;
}

uint32_t Saves(const DbDataSetRecord& record) {
  return OVCLIB_CountBits32(record.save_rotation_bits);
}

// When the session `session` of the medium `medium` began, 0 when unknown;
// each session is looked up once per operation.
int64_t SessionStart(OperationObject* op, uint16_t session, uint16_t medium) {
  auto& known = op->session_starts;
  for (auto it = known.rbegin(); it != known.rend(); ++it) {
    if (it->session == session && it->medium == medium) return it->start;
  }
  int64_t start = 0;
  if (op->sessions != nullptr) {
    DB_ResetTableRecord(op->sessions);
    DbSessionRecord key = DB_GetSession(op->sessions);
    key.identifier = session;
    key.media_id = medium;
    DB_PutSession(op->sessions, key);
    if (!DB_FindRecord(op->sessions, DB_FindKey, nullptr)) {
      start = DB_GetSession(op->sessions).start_time;
    }
  }
  known.push_back({session, medium, start});
  return start;
}

// The change time the scan gives for the data set being decided (the
// target session's current entry), 0 when it gives none.
int64_t ChangedTime(const OperationObject* op) {
  if (op->target == nullptr || op->target->entry == nullptr) return 0;
  DateTime changed;
  PTM_InitDateTime(&changed);
  return OVSM_EntryDateTimeChanged(op->target->entry, &changed) ? changed.time : 0;
}

// Whether the data set is still what the newest version of a chain holds:
// `head` is the chain's newest version, `recorded` the record's time of it.
// Equal times alone prove nothing (data_set_change.h); the version is read
// only for a data set whose time is the one recorded.
// `marked`: the target service says the data set is as a backup that
// marked it read it (its own record of the data set, exact to the
// nanosecond); then equal times and size suffice.
bool UnchangedSince(OperationObject* op, uint32_t head, uint32_t recorded,
                    const DateTime* date_time3, uint32_t size, bool marked = false) {
  if (TimeOf(date_time3) != recorded || head == 0 || op->versions == nullptr) return false;
  if (DB_ReadRecord(op->versions, head)) return false;
  const DbVersionRecord v = DB_GetVersion(op->versions);
  if (v.session_id == 0) return false;  // a deletion marker
  if (marked) return v.time == TimeOf(date_time3) && v.value == size;
  RecordedVersion version;
  version.modified = v.time;
  version.size = v.value;
  version.read_after = SessionStart(op, v.session_id, DB_VersionMediaId(v));
  ScannedDataSet now;
  now.modified = TimeOf(date_time3);
  now.changed = ChangedTime(op);
  now.size = size;
  return APBU_UnchangedSinceVersion(version, now);
}

bool UnchangedSinceSave(OperationObject* op, const DbDataSetRecord& record,
                        const DateTime* date_time3, uint32_t size) {
  return UnchangedSince(op, record.first_save, record.save_time, date_time3, size);
}

// The pass removes a data set only while it is what its newest save holds;
// one the pass would take that changed since (or cannot be told unchanged)
// is kept and named.
void KeepChanged(OperationObject* op, const DbDataSetRecord& record, const DateTime* date_time3,
                 uint32_t size, PathName* path, uint32_t* take) {
  if (*take == 0 || UnchangedSinceSave(op, record, date_time3, size)) return;
  *take = 0;
  char volume[kNetLocationSize] = {};
  if (op->target != nullptr) OVSM_SessionName(op->target, volume, sizeof volume);
  (void)EH_ReportStatus(STATUS_GetReporter(),
                        STATUS_New(kApbuChangedSinceSaved, nullptr, "%s%s", volume,
                                   path != nullptr ? PATH_FullText(path) : ""));
}

// The saves counted (Save rot bits) are copies of what the data set held
// when saved: once it is not what its newest save holds, none of them holds
// what it holds now, and the count starts again with its next save (which
// would otherwise add its set to those of older contents). Returns the
// failure of writing the record.
Status ForgetOlderSaves(OperationObject* op, DbDataSetRecord* record, const DateTime* date_time3,
                        uint32_t size) {
  if (record->save_rotation_bits == 0 || UnchangedSinceSave(op, *record, date_time3, size)) {
    return nullptr;
  }
  record->save_rotation_bits = 0;
  DB_PutDataSet(op->data_sets, *record);
  return DB_WriteTableRecord(op->data_sets);
}

bool SavedEnough(OperationObject* op, const DbDataSetRecord& record, const DateTime* date_time3,
                 uint32_t size) {
  return Saves(record) >= op->minimum_saves && UnchangedSinceSave(op, record, date_time3, size);
}

// Negative ages: the start time of the session of the newest version on the
// chain from `head` that names one.
Status TooYoungForChain(OperationObject* op, int32_t age, uint32_t head, bool* too_young) {
  uint32_t time = 0;
  Status status = DB_NewestSaveSessionTime(op->versions, op->sessions, head, &time);
  if (status) return status;
  *too_young = -static_cast<int64_t>(age) > Start(op) - static_cast<int64_t>(time);
  return nullptr;
}

int64_t MigrateDayTime(const DbDataSetRecord& record) {
  return static_cast<int64_t>(record.migrate_day) << 16;
}

int Depth(PathName* path) {
  const int levels = PATH_PopAll(path);
  PATH_Redo(path, levels);
  return levels;
}

// Keys the data-set table's working record by (current path, last name).
void KeyDataSet(OperationObject* op, PathName* path) {
  if (op->data_sets == nullptr) return;
  char name[kDbMaxPlainNameLength + 1] = {};
  if (PATH_Pop(path, name, sizeof name) != nullptr) PATH_RedoOne(path);
  DbDataSetRecord record = {};
  record.path_index = op->current_path_index;
  std::memcpy(record.name, name, strnlen(name, kDbMaxPlainNameLength));
  DB_ReleaseRecord(op->data_sets->record);
  std::memset(op->data_sets->record->buffer, 0, op->data_sets->record->max_length);
  DB_PutDataSet(op->data_sets, record);
}

// Directory tracking, key building and the Backup List question of both
// selections. Returns the Backup List's take.
Status Track(OperationObject* op, PathName* path, uint32_t parent, uint32_t* take) {
  *take = 0;
  Status status;
  if (parent != 0) {
    status = APBU_OpEnterDirectory(op, path);
  } else if (op->directories_reported == 0) {
    PathName* directory = PATH_Clone(path);
    PATH_PopAndForget(directory);
    if (op->last_directory == nullptr || PATH_CompareFull(directory, op->last_directory) != 0) {
      status = APBU_OpEnterDirectory(op, directory);
      if (op->last_directory != nullptr) PATH_Delete(op->last_directory);
      op->last_directory = directory;
    } else {
      PATH_Delete(directory);
    }
  }
  if (status || parent != 0) return status;
  KeyDataSet(op, path);
  return APBU_OpInBackupList(op, take);
}

}  // namespace

uint32_t OVCLIB_CountBits32(uint32_t value) {
  uint32_t n = 0;
  for (; value != 0; value &= value - 1) ++n;
  return n;
}

Status APBU_OpEnterPathLevel(OperationObject*, ParentStack* stack, uint32_t path_index,
                             int32_t depth_change) {
  if (stack == nullptr) return nullptr;
  if (depth_change >= 0) {
    for (int32_t i = 0; i <= depth_change && !stack->indexes.empty(); ++i) {
      uint32_t left = 0;
      DB_PopParentLevel(stack, &left);
    }
  }
  return DB_PushParentLevel(stack, path_index);
}

Status APBU_OpEnterDirectory(OperationObject* op, PathName* path) {
  if (op->paths == nullptr) return nullptr;
  Status status = DB_FindOrAddPathRecords(op->paths, path);
  if (status) return status;
  op->current_path_index = DB_GetPathNameIndex(op->paths);
  if (op->directories_reported == 0) {
    if (op->rule_stack != nullptr) status = DB_PushPathLevels(op->rule_stack, path, op->paths);
    if (!status && op->list_stack != nullptr) {
      status = DB_PushPathLevels(op->list_stack, path, op->paths);
    }
    op->depth = static_cast<uint16_t>(Depth(path));
    return status;
  }
  const int depth = Depth(path);
  const int32_t change = static_cast<int32_t>(op->depth) - depth;
  status = APBU_OpEnterPathLevel(op, op->rule_stack, op->current_path_index, change);
  if (!status) status = APBU_OpEnterPathLevel(op, op->list_stack, op->current_path_index, change);
  op->depth = static_cast<uint16_t>(depth);
  return status;
}

Status APBU_OpInBackupList(OperationObject* op, uint32_t* take) {
  *take = op->list_only != 0 ? 0 : 1;
  if (op->list_stack == nullptr || op->data_sets == nullptr) return nullptr;
  Status status = DB_FindApplicableRule(op->list_stack, op->data_sets);
  if (!status) {
    *take = op->list_stack->rules_table->record->buffer[16];
    return nullptr;
  }
  if (status.code() == kDbNoRule) return nullptr;
  return status;
}

bool APBU_OpCheckRotation(OperationObject* op, const DateTime* date_time3, uint32_t size,
                          PathName* path) {
  if (op->data_sets == nullptr) return false;
  const DbDataSetRecord record = DB_GetDataSet(op->data_sets);
  const bool skip = (op->rotation_mask & record.save_rotation_bits) != 0 &&
                    UnchangedSinceSave(op, record, date_time3, size);
  if (skip && op->report_skips == 1 && op->notes_silenced == 0) {
    Report(op, kApbuSkippedInRotation, path);
    ++op->held_by_set;
  }
  return skip;
}

bool APBU_OpIsMigrationCandidate(OperationObject* op, uint32_t size, const DateTime* date_time3,
                                 const DateTime* date_time1, bool history_present) {
  (void)date_time3;
  const int32_t age = Rule(op).migrate_age;
  if (age == kAgeNever) return false;
  if (age == kAgeAlways) return true;
  const int64_t ahead = Start(op) + op->look_ahead;
  if (age >= 0) {
    const int64_t dt1 = date_time1 != nullptr ? date_time1->time : 0;
    const int64_t since = Start(op) > dt1 ? ahead - dt1 : 0;
    return age <= since;
  }
  if (size == 0) return false;
  if (!history_present) return true;
  const DbDataSetRecord record = DB_GetDataSet(op->data_sets);
  return -static_cast<int64_t>(age) <= ahead - MigrateDayTime(record);
}

Status APBU_OpSelectForTransfer(OperationObject* op, PathName* path, uint32_t size,
                                uint32_t modified, const DateTime* date_time3,
                                const DateTime* date_time1, uint32_t parent, uint32_t* take) {
  Status status = Track(op, path, parent, take);
  if (status) {
    *take = 0;
    return status;
  }
  if (parent != 0) {
    *take = 1;
    return nullptr;
  }
  if (*take == 0) return nullptr;
  if (op->rule_stack != nullptr) {
    status = DB_FindApplicableRule(op->rule_stack, op->data_sets);
    if (status) {
      *take = 0;
      return status;
    }
  }
  return op->table->select(op, path, size, date_time3, date_time1, modified, take);
}

Status APBU_OpSelectMissed(OperationObject* op, PathName* path, uint32_t size, uint32_t modified,
                           const DateTime* date_time3, const DateTime* date_time1, uint32_t parent,
                           uint32_t* take) {
  if (parent != 0) {
    *take = 1;
    return nullptr;
  }
  // Tracking as when directories are not reported: the data set's directory
  // is entered by its whole path. What the rules would note of it is not
  // said: the transfer did not meet it.
  const uint32_t reported = op->directories_reported;
  op->directories_reported = 0;
  op->notes_silenced = 1;
  Status status =
      APBU_OpSelectForTransfer(op, path, size, modified, date_time3, date_time1, 0, take);
  op->notes_silenced = 0;
  op->directories_reported = reported;
  return status;
}

Status APBU_OpSelectForPass(OperationObject* op, PathName* path, uint32_t size,
                            const DateTime* date_time3, const DateTime* date_time1,
                            uint32_t parent, uint32_t* take) {
  Status status = Track(op, path, parent, take);
  if (status || parent != 0) {
    *take = 0;
    return status;
  }
  if (*take == 0) return nullptr;
  if (op->rule_stack != nullptr) {
    status = DB_FindApplicableRule(op->rule_stack, op->data_sets);
    if (status) {
      *take = 0;
      return status;
    }
  }
  return op->table->select_in_pass(op, path, size, date_time3, date_time1, take);
}

Status APBU_OpSelectForArchiveA(OperationObject* op, PathName* path, uint32_t size,
                                const DateTime* date_time3, const DateTime* date_time1, uint32_t,
                                uint32_t* take) {
  const int32_t age = Rule(op).save_age;
  *take = 1;
  if (age == kAgeNever || (age >= 0 && age > AgeOf(op, date_time3))) {
    *take = 0;
    return nullptr;
  }
  DbDataSetRecord record = {};
  Status status;
  const uint32_t when_absent =
      op->require_rotation_test != 1 ||
              APBU_OpIsMigrationCandidate(op, size, date_time3, date_time1, false)
          ? 1
          : 0;
  if (DecidedByLookup(op, &record, &status, take, when_absent)) return status;
  if (PhantomRepair(op, &record, size, date_time3, take, &status)) {
    if (status) *take = 0;
    return status;
  }
  status = ForgetOlderSaves(op, &record, date_time3, size);
  if (status) {
    *take = 0;
    return status;
  }
  if (op->require_rotation_test == 1 &&
      !APBU_OpIsMigrationCandidate(op, size, date_time3, date_time1, true)) {
    *take = 0;
    return nullptr;
  }
  if (age == kAgeAlways || (record.flags & kDataSetDeleted) != 0) return nullptr;
  if (op->ignore_save_count == 0 && SavedEnough(op, record, date_time3, size) &&
      (op->require_rotation_test == 0 ||
       (op->rotation_mask & record.save_rotation_bits) != 0)) {
    *take = 0;
    return nullptr;
  }
  if (APBU_OpCheckRotation(op, date_time3, size, path) || age == kAgeSwitch) {
    *take = 0;
    return nullptr;
  }
  if (age < 0) {
    bool too_young = false;
    status = TooYoungForChain(op, age, record.first_save, &too_young);
    if (status || too_young) *take = 0;
  }
  return status;
}

Status APBU_OpSelectForArchiveL(OperationObject* op, PathName* path, uint32_t size,
                                const DateTime* date_time3, const DateTime*, uint32_t,
                                uint32_t* take) {
  const int32_t age = Rule(op).save_age;
  *take = 1;
  if (age == kAgeNever) {
    *take = 0;
    return nullptr;
  }
  DbDataSetRecord record = {};
  Status status;
  if (DecidedByLookup(op, &record, &status, take, 1)) return status;
  if (PhantomRepair(op, &record, size, date_time3, take, &status)) {
    if (status) *take = 0;
    return status;
  }
  status = ForgetOlderSaves(op, &record, date_time3, size);
  if (status) {
    *take = 0;
    return status;
  }
  if (age == kAgeAlways || (record.flags & kDataSetDeleted) != 0) return nullptr;
  if (op->ignore_save_count == 0 && SavedEnough(op, record, date_time3, size)) {
    Report(op, kApbuSkippedSavedEnough, path);
    *take = 0;
    return nullptr;
  }
  if (APBU_OpCheckRotation(op, date_time3, size, path)) *take = 0;
  return nullptr;
}

Status APBU_OpSelectForBackupChanged(OperationObject* op, PathName*, uint32_t size,
                                     const DateTime* date_time3, const DateTime*,
                                     uint32_t modified, uint32_t* take) {
  const int32_t age = Rule(op).checkpoint_age;
  *take = 0;
  if (age == kAgeNever || (age > 0 && age > AgeOf(op, date_time3))) return nullptr;
  if (op->history_lookup != 0) {
    DbDataSetRecord record = {};
    Status status;
    if (DecidedByLookup(op, &record, &status, take, 1)) return status;
    if (PhantomRepairTaking(op, &record, size, date_time3, take)) return nullptr;
  }
  if (age == kAgeAlways) {
    *take = 1;
  } else if (age != kAgeSwitch) {
    *take = modified != 0 ? 1 : 0;
  }
  return nullptr;
}

Status APBU_OpSelectForBackupFull(OperationObject* op, PathName*, uint32_t size,
                                  const DateTime* date_time3, const DateTime*, uint32_t,
                                  uint32_t* take) {
  const int32_t age = Rule(op).checkpoint_age;
  *take = 1;
  if (age == kAgeNever) {
    *take = 0;
    return nullptr;
  }
  if (op->history_lookup != 0) {
    DbDataSetRecord record = {};
    Status status;
    if (DecidedByLookup(op, &record, &status, take, 1)) return status;
    if (PhantomRepairTaking(op, &record, size, date_time3, take)) return nullptr;
  }
  if (age == kAgeSwitch) *take = op->full_take;
  return nullptr;
}

Status APBU_OpSelectForBackupChangedNA(OperationObject* op, PathName* path, uint32_t size,
                                       const DateTime* date_time3, const DateTime*,
                                       uint32_t modified, uint32_t* take) {
  const int32_t age = Rule(op).checkpoint_age;
  *take = 0;
  if (age == kAgeNever || (age >= 0 && age > AgeOf(op, date_time3))) return nullptr;
  DbDataSetRecord record = {};
  Status status;
  if (DecidedByLookup(op, &record, &status, take, 1)) return status;
  if (PhantomRepairTaking(op, &record, size, date_time3, take)) return nullptr;
  if (age == kAgeAlways || (record.flags & kDataSetDeleted) != 0) {
    *take = 1;
    return nullptr;
  }
  if (op->ignore_save_count == 0 && APBU_OpCheckRotation(op, date_time3, size, path)) return nullptr;
  if (op->require_rotation_test == 0 && SavedEnough(op, record, date_time3, size)) return nullptr;
  if (age == kAgeSwitch) return nullptr;
  if (age < 0) {
    bool too_young = false;
    status = TooYoungForChain(op, age, record.first_checkpoint, &too_young);
    if (status || too_young) return status;
  }
  // Unchanged since the newest checkpoint: its times prove it, or the
  // target service's mark does (a backup that marks found it so, e.g. one
  // that began in the very second the data set last changed).
  *take = (record.flags & kDataSetModified) != 0 ||
                  !(UnchangedSince(op, record.first_checkpoint, record.checkpoint_time,
                                   date_time3, size) ||
                    (modified == 0 && UnchangedSince(op, record.first_checkpoint,
                                                     record.checkpoint_time, date_time3, size,
                                                     true)))
              ? 1
              : 0;
  return nullptr;
}

Status APBU_OpSelectForBackupFullNA(OperationObject* op, PathName* path, uint32_t size,
                                    const DateTime* date_time3, const DateTime*, uint32_t,
                                    uint32_t* take) {
  const int32_t age = Rule(op).checkpoint_age;
  *take = 1;
  if (age == kAgeNever) {
    *take = 0;
    return nullptr;
  }
  DbDataSetRecord record = {};
  Status status;
  if (DecidedByLookup(op, &record, &status, take, age == kAgeSwitch ? op->full_take : 1)) {
    return status;
  }
  if (PhantomRepairTaking(op, &record, size, date_time3, take)) return nullptr;
  if (age == kAgeAlways || (record.flags & kDataSetDeleted) != 0) return nullptr;
  if ((op->ignore_save_count == 0 && APBU_OpCheckRotation(op, date_time3, size, path)) ||
      (op->require_rotation_test == 0 && SavedEnough(op, record, date_time3, size))) {
    *take = 0;
    return nullptr;
  }
  if (age == kAgeSwitch) *take = op->full_take;
  return nullptr;
}

Status APBU_OpSelectForPassA(OperationObject* op, PathName* path, uint32_t size,
                             const DateTime* date_time3, const DateTime* date_time1,
                             uint32_t* take) {
  const int32_t age = Rule(op).migrate_age;
  *take = 0;
  if (age == kAgeNever) return nullptr;
  DbDataSetRecord record = {};
  Status status;
  if (DecidedByLookup(op, &record, &status, take, 0)) return status;
  if ((record.flags & kDataSetPhantom) != 0 && size == 0) return nullptr;
  // Already a stub, whose marks a killed mover never wrote: marked now.
  if (UnmarkedStub(op, &record, size, date_time3, &status)) return status;
  if (record.first_save == 0 || Saves(record) < op->minimum_saves) return nullptr;
  if (op->require_rotation_test != 0 && (op->rotation_mask & record.save_rotation_bits) == 0) {
    return nullptr;
  }
  if (age == kAgeAlways) {
    *take = 1;
  } else if (age >= 0) {
    *take = age <= AgeOf(op, date_time1) ? 1 : 0;
  } else {
    *take = -static_cast<int64_t>(age) > Start(op) - MigrateDayTime(record) ? 0 : 1;
  }
  KeepChanged(op, record, date_time3, size, path, take);
  return nullptr;
}

Status APBU_OpSelectForPassL(OperationObject* op, PathName* path, uint32_t size,
                             const DateTime* date_time3, const DateTime*, uint32_t* take) {
  const int32_t age = Rule(op).migrate_age;
  *take = 0;
  if (age == kAgeNever) return nullptr;
  DbDataSetRecord record = {};
  Status status;
  if (DecidedByLookup(op, &record, &status, take, 0)) return status;
  if ((record.flags & kDataSetPhantom) != 0 && size == 0) return nullptr;
  if (UnmarkedStub(op, &record, size, date_time3, &status)) return status;
  if (record.first_save == 0 || record.save_rotation_bits == 0) return nullptr;
  *take = 1;
  KeepChanged(op, record, date_time3, size, path, take);
  return nullptr;
}

Status APBU_OpPassNothingA(OperationObject*, PathName*, uint32_t, const DateTime*,
                           const DateTime*, uint32_t* take) {
  *take = 0;
  return nullptr;
}

Status APBU_OpPassNothingB(OperationObject* op, PathName* path, uint32_t size,
                           const DateTime* date_time3, const DateTime* date_time1,
                           uint32_t* take) {
  return APBU_OpPassNothingA(op, path, size, date_time3, date_time1, take);
}

}  // namespace orv
