#include "database/history/history_db_check.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "database/history/backup_rule_record.h"
#include "database/history/data_set_record.h"
#include "database/core/database.h"
#include "database/core/db_data_file.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/history/named_record.h"
#include "database/history/path_record.h"
#include "database/control/session_record.h"
#include "database/control/media_record.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_record.h"
#include "platform/test_failpoint.h"
#include "runtime/path.h"

namespace orv {
namespace {

constexpr bool kRepairs = true;
constexpr bool kNoKeep = false;
constexpr bool kClearFilters = true;  // unused named records are checked too

// The path file also holds the set's identity record (type 2, reached by
// its own key): 22 bytes whose last 20 begin with the identity text. The
// sweep leaves it alone; every other record of the file is a path.
bool IsPathRecord(const DbTable*, const DbDataFile* record) {
  return !(record->length == 2 + kHistoryIdentityLength &&
           std::memcmp(record->buffer + 2, kHistoryIdentityText, sizeof kHistoryIdentityText) == 0);
}

// Each table's data file is swept after its walk.
const DbCheckTableSpec kPathTable = {
    DB_NewPathTable, {kHistoryPathKey, kHistoryPathParentKey, 0}, kRepairs, kNoKeep,
    kClearFilters, IsPathRecord};
const DbCheckTableSpec kDataSetTable = {DB_NewDataSetTable, {kHistoryDataSetKey, 0, 0}, kRepairs,
                                        kNoKeep, kClearFilters, DB_IsFileOfTable};
const DbCheckTableSpec kRuleTable = {DB_NewBackupRuleTable, {kHistoryRuleKey, 0, 0}, kRepairs,
                                     kNoKeep, kClearFilters, DB_IsFileOfTable};

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

Status BadPath() { return STATUS_New(kDbBadPathText, nullptr, ""); }

// Sets `path` to the rule's directory: its own, or below the directory of
// the control database (the installation directory).
bool SetRuleDirectory(DbCheck* check, const DbDefaultRule& rule, PathName* path) {
  const char* directory = rule.directory != nullptr ? rule.directory : "";
  if ((rule.flags & kDefaultRuleBelowBase) == 0) return PATH_Set(path, directory) == 0;
  PathName* base = check->database != nullptr ? check->database->directory : nullptr;
  if (base == nullptr || PATH_Set(path, PATH_Text(base)) != 0) return false;
  return directory[0] == '\0' || PATH_Append(path, directory) == 0;
}

// Makes sure one default rule exists under its directory; `path` is the
// scratch path (name space 0).
Status EnsureRule(DbCheck* check, DbTable* rules, DbTable* paths, PathName* path,
                  const DbDefaultRule& rule) {
  if (!SetRuleDirectory(check, rule, path)) return BadPath();
  PATH_ForgetRedo(path);
  Status status = DB_FindOrAddPathRecords(paths, path);
  if (status) return status;

  // The rule's path as the report shows it: the directory and the name.
  if (PATH_Append(path, rule.name) != 0) return BadPath();
  const std::string rule_path = PATH_Text(path);

  DbBackupRuleRecord wanted{};
  wanted.path_index = DB_GetPathNameIndex(paths);
  std::strncpy(wanted.name, rule.name, kDbMaxPlainNameLength);
  DB_PutBackupRule(rules, wanted);
  status = DB_FindByHashedName(rules, false);

  if (status.ok()) {
    DbBackupRuleRecord found = DB_GetBackupRule(rules);
    if (found.checkpoint_age != rule.checkpoint_age || found.save_age != rule.save_age ||
        found.migrate_age != rule.migrate_age) {
      const std::string defaults =
          DB_RuleDescription(rule.checkpoint_age, rule.save_age, rule.migrate_age);
      const std::string stored =
          DB_RuleDescription(found.checkpoint_age, found.save_age, found.migrate_age);
      status = DB_ReportDefaultRuleAges(check, defaults.c_str(), stored.c_str(),
                                        rule_path.c_str());
      if (status) return status;
    }
    if (found.is_default_rule == 0) {
      found.is_deletable = 0;
      found.is_default_rule = 1;
      DB_PutBackupRule(rules, found);
      status = DB_WriteTableRecord(rules);
    }
    return status;
  }
  if (status.code() != kDbNotFound) return status;

  status.reset();
  DB_PutBackupRule(rules, DB_DefaultRuleRecord(rule));
  status = DB_AddNamedRecordAtPath(rules, path);
  if (status) return status;
  const std::string description =
      DB_RuleDescription(rule.checkpoint_age, rule.save_age, rule.migrate_age);
  return DB_ReportDefaultRuleCreated(check, description.c_str(), rule_path.c_str());
}

}  // namespace

DbBackupRuleRecord DB_DefaultRuleRecord(const DbDefaultRule& rule) {
  DbBackupRuleRecord record{};
  const uint8_t pattern = (rule.flags & kDefaultRuleWildcard) != 0 ? 1 : 0;
  record.wildcard = pattern;
  record.inherited = pattern;
  record.checkpoint_age = rule.checkpoint_age;
  record.save_age = rule.save_age;
  record.migrate_age = rule.migrate_age;
  record.is_deletable = 0;
  record.is_default_rule = 1;
  return record;
}

const DbCheckTableSpec& DB_HistoryCheckPaths() { return kPathTable; }
const DbCheckTableSpec& DB_HistoryCheckDataSets() { return kDataSetTable; }
const DbCheckTableSpec& DB_HistoryCheckRules() { return kRuleTable; }

Status DB_EnsureDefaultRules(DbCheck* check, const DbDefaultRules* defaults) {
  if (defaults == nullptr) return nullptr;
  FileHistoryDatabase* history = check->history;
  Status status = DB_BeginUpdate(history);
  if (status) return status;

  PathPtr path(PATH_New(kPathDefaultCapacity));
  PATH_SetNameSpace(path.get(), kNameSpaceDefault);
  TablePtr rules(DB_NewBackupRuleTable(history, kHistoryRuleKey));
  TablePtr paths(DB_NewPathTable(history, kHistoryPathKey));

  uint16_t bits = 0;
  if (defaults->classify != nullptr) status = defaults->classify(history, &bits);
  for (const DbDefaultRuleGroup& group : defaults->groups) {
    if (status) break;
    if ((group.mask & bits) != group.mask) continue;
    for (const DbDefaultRule& rule : group.rules) {
      status = EnsureRule(check, rules.get(), paths.get(), path.get(), rule);
      if (status) break;
    }
  }
  (void)DB_EndUpdate(history);
  return status;
}

namespace {

std::string StoredSession(const DbTable* sessions) {
  return std::string(reinterpret_cast<const char*>(sessions->record->buffer), kSessionRecordLength);
}

bool IsRecordedWhole(const DbSessionRecord& session) {
  return session.end_time != 0 && session.files != 0;
}

// A walk of the volume's session records in the control database, inside
// an update bracket of it.
template <class Step>
Status ForEachVolumeSession(DbCheck* check, Step&& step) {
  Database* scd = check->database;
  Status status = DB_BeginUpdate(scd);
  if (status) return status;
  TablePtr sessions(DB_NewSessionTable(scd, kSessionMediaKey));
  sessions->direction = 0;
  DB_FilterSessionsOfVolume(sessions.get(), static_cast<int16_t>(check->history->volume_id));
  status = DB_ForEachRecord(sessions.get(), 0, nullptr, step);
  STATUS_Chain(&status, DB_EndUpdate(scd));
  return status;
}

// Whether phase 0 named a file of the history damaged or refused it: the
// tables kept there were not walked, and the versions they hold marked no
// session.
bool HistoryFileDamaged(const DbCheck* check) {
  const Database* history = check->history;
  for (int i = 0; history->files != nullptr && history->files[i] != nullptr; ++i) {
    if (DB_IsFileDamaged(check, DB_FileNumber(history->files[i]))) return true;
  }
  return false;
}

struct SweepContext {
  DbCheck* check;
  const DbRecordedSessions* before_walk;
};

}  // namespace

namespace {

bool SeenRecycled(const DbCheck* check, uint16_t media_id) {
  for (uint32_t i = 0; i < check->recycled_media_count; ++i) {
    if (check->recycled_media[i] == media_id) return true;
  }
  return false;
}

}  // namespace

bool DB_SessionPurgedByRotation(DbCheck* check, uint16_t media_id) {
  if (check->volume_rotated != 0 && SeenRecycled(check, media_id)) return true;
  Database* scd = check->database;
  if (scd == nullptr || check->history == nullptr || DB_BeginUpdate(scd)) return false;
  TablePtr volumes(DB_NewVolumeTable(scd, kVolumeIdKey));
  DbVolumeRecord volume{};
  volume.identifier = static_cast<int16_t>(check->history->volume_id);
  DB_PutVolume(volumes.get(), volume);
  if (!DB_FindRecord(volumes.get(), DB_FindKey, nullptr) &&
      (DB_GetVolume(volumes.get()).state & kVolumeMediaRotated) != 0) {
    check->volume_rotated = 1;
  }
  TablePtr media(DB_NewMediaTable(scd, kMediaIdKey));
  DbMediaRecord medium{};
  medium.identifier = media_id;
  DB_PutMedia(media.get(), medium);
  const bool recycled = !DB_FindRecord(media.get(), DB_FindKey, nullptr) &&
                        DB_GetMedia(media.get()).needs_ckpt_cleaned != 0;
  if (recycled && !SeenRecycled(check, media_id) &&
      check->recycled_media_count < std::size(check->recycled_media)) {
    check->recycled_media[check->recycled_media_count++] = media_id;
  }
  volumes.reset();
  media.reset();
  (void)DB_EndUpdate(scd);
  return check->volume_rotated != 0 && recycled;
}

Status DB_ReadRecordedSessions(DbCheck* check, DbRecordedSessions* out) {
  out->records.clear();
  return ForEachVolumeSession(check, [&](DbTable* sessions, uint32_t*) -> Status {
    if (IsRecordedWhole(DB_GetSession(sessions))) out->records.insert(StoredSession(sessions));
    return nullptr;
  });
}

bool DB_SessionRecordIsOrphan(const DbTable* sessions, const DbRecordedSessions& before_walk) {
  // A record without its end time belongs to a recording under way (the
  // record comes before the first version) or to one cut short: either way
  // the medium holds the session. A session without files is whole on its
  // medium with nothing a version could name. A record that was not whole,
  // as it now stands, before the walk began (written, ended or replaced
  // since) may have versions the walk passed before they were written. A
  // recording writes its versions before its record's end time, so a record
  // whole before the walk had every version in the history for the walk.
  return IsRecordedWhole(DB_GetSession(sessions)) &&
         before_walk.records.count(StoredSession(sessions)) != 0;
}

Status DB_DeleteUnreferencedSessionCallback(DbTable* sessions, uint32_t*, void* context) {
  const auto* sweep = static_cast<const SweepContext*>(context);
  DbCheck* check = sweep->check;
  const DbSessionRecord session = DB_GetSession(sessions);
  bool marked = false;
  Status status = DB_IsSessionMarked(check, session.identifier, &marked);
  if (status || marked || !DB_SessionRecordIsOrphan(sessions, *sweep->before_walk)) {
    return status;
  }
  char label[kSessionLabelSize + 1] = {};
  std::memcpy(label, session.label, strnlen(session.label, kSessionLabelSize));
  status = DB_ReportUnreferencedSession(check, label);
  if (status) return status;
  return DB_DeleteTableRecord(sessions);
}

Status DB_CheckVolumeSessions(DbCheck* check, const DbRecordedSessions& before_walk) {
  SweepContext sweep{check, &before_walk};
  return ForEachVolumeSession(check, [&](DbTable* sessions, uint32_t* stop) {
    return DB_DeleteUnreferencedSessionCallback(sessions, stop, &sweep);
  });
}

Status DB_CheckHistoryDatabase(DbCheck* check, const DbDefaultRules* defaults) {
  Database* history = check->history;
  Status status = DB_OpenDatabase(history);
  if (status) {
    (void)DB_ReportOpenFailed(check, &status);
    return status;
  }
  // Which records were whole before the walk is read from the records
  // themselves, never from two processes' clocks.
  DbRecordedSessions before_walk;
  status = DB_ReadRecordedSessions(check, &before_walk);
  if (status.ok()) {
    DB_CheckPhase(check, kCheckPhasePaths, 0);
    status = DB_CheckTableList(check, &kPathTable, 1);
  }
  if (status.ok()) {
    DB_CheckPhase(check, kCheckPhaseDataSets, 0);
    status = DB_CheckTableList(check, &kDataSetTable, 1);
    if (status.ok()) DB_ReportPurgedVersions(check);
  }
  if (status.ok()) {
    DB_CheckPhase(check, kCheckPhaseBackupRules, 0);
    status = DB_CheckTableList(check, &kRuleTable, 1);
    if (status.ok()) status = DB_EnsureDefaultRules(check, defaults);
  }
  if (status.ok()) {
    // Tests hold a check here ("check-sessions-orvcheck", say): the
    // history's tables are walked, the volume's sessions not yet swept.
    if (platform::PausesArmed()) {
      platform::FailpointPause("check-sessions-", platform::FailpointProgramName());
    }
    // A walk that could not read the whole history does not know which
    // sessions its versions name: no record goes on its strength (the file
    // put back from a copy, its versions still find their sessions).
    if (!HistoryFileDamaged(check)) {
      DB_CheckPhase(check, kCheckPhaseVolumeSessions, 0);
      status = DB_CheckVolumeSessions(check, before_walk);
    }
  }
  (void)DB_CloseDatabaseFiles(history);
  return status;
}

Status DB_CheckHistoryDatabaseTables(DbCheck* check, void* argument) {
  return DB_CheckHistoryDatabase(check, static_cast<const DbDefaultRules*>(argument));
}

void DB_UseHistoryDatabaseTables(DbCheck* check, const DbDefaultRules* defaults) {
  check->tables = DB_CheckHistoryDatabaseTables;
  check->tables_argument = const_cast<DbDefaultRules*>(defaults);
  check->data_set_path = DB_CheckDataSetPathText;
}

DbCheck* DB_NewHistoryDatabaseCheck(SystemControlDatabase* scd, FileHistoryDatabase* history,
                                    const DbDefaultRules* defaults) {
  DbCheck* check = DB_NewCheck(1, scd, history);
  DB_UseHistoryDatabaseTables(check, defaults);
  return check;
}

}  // namespace orv
