// The database check's table procedure for a volume's file history database
// (mode 1): after the delete chains, the path records, the data sets (whose
// checks mark the sessions their versions name), the backup rules and the
// default rules; then the sweep of the volume's sessions in the System
// Control Database.
//
//   DbCheck* check = DB_NewHistoryDatabaseCheck(scd, history, &defaults);
//   Status s = DB_OpenCheckReport(check);
//   if (!s) s = DB_RunCheck(check);   // DB-57, DB-59, or a failure chain
//   DB_DeleteCheck(check);
//
// Which default rules a volume must carry belongs to the job controller (it
// classifies the volume and owns the table of rule groups); the caller hands
// both in as a DbDefaultRules. Without one no default rules are checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "database/check/db_check.h"
#include "database/history/backup_rule_record.h"
#include "runtime/status.h"

namespace orv {

struct FileHistoryDatabase;
struct SystemControlDatabase;

// Flags of a default rule.
inline constexpr uint8_t kDefaultRuleWildcard = 0x1;   // wildcard and inherited set
inline constexpr uint8_t kDefaultRuleExact = 0x2;      // wildcard and inherited cleared
inline constexpr uint8_t kDefaultRuleBelowBase = 0x4;  // directory below the installation's

// One default rule: where it applies, its name or pattern and its ages in
// seconds as the backup rule record keeps them.
struct DbDefaultRule {
  uint8_t flags;
  const char* directory;  // "" with kDefaultRuleBelowBase: the base directory itself
  const char* name;
  int32_t checkpoint_age;
  int32_t save_age;
  int32_t migrate_age;
};

// A group applies to a volume when all of its mask bits are in the volume's
// rule-group bits.
struct DbDefaultRuleGroup {
  uint16_t mask;
  std::span<const DbDefaultRule> rules;
};

// The backup rule record of a default rule: its ages, the wildcard and
// inherited flags of its flags, marked as a default rule that cannot be
// deleted. Path index and name are the caller's.
DbBackupRuleRecord DB_DefaultRuleRecord(const DbDefaultRule& rule);

// The volume's rule-group bits.
using DbClassifyVolume = Status (*)(FileHistoryDatabase* history, uint16_t* bits);

struct DbDefaultRules {
  std::span<const DbDefaultRuleGroup> groups;
  DbClassifyVolume classify;  // null: the volume has no bits
};

// The history tables in the order they are checked: the path records
// (phase 2), the data sets (phase 1) and the backup rules (phase 3); each
// allows repairs, keeps no record and is walked with its filters cleared.
const DbCheckTableSpec& DB_HistoryCheckPaths();
const DbCheckTableSpec& DB_HistoryCheckDataSets();
const DbCheckTableSpec& DB_HistoryCheckRules();

// Opens the history database (a failure is a fatal class 6 entry), reads
// the volume's whole session records, walks phases 2, 1 and 3 with the
// default rules at the end of phase 3, then phase 4 sweeps the volume's
// sessions, unless phase 0 named a file of the history damaged (the walk
// did not read the whole history); the history database's files are
// closed again after a successful open. The first status ends the check.
// `defaults` may be null.
Status DB_CheckHistoryDatabase(DbCheck* check, const DbDefaultRules* defaults);

// The table hook form (argument: the const DbDefaultRules*, or null).
Status DB_CheckHistoryDatabaseTables(DbCheck* check, void* argument);

// Inside an update bracket of the history database, makes sure every rule
// of every group that applies to the volume exists: a missing one is
// created with its ages and the default-rule flag (class 13, counted); an
// existing one whose ages differ is noted (class 14) and keeps its ages,
// and is flagged as a default rule when it was not. The update's end status
// is dropped.
Status DB_EnsureDefaultRules(DbCheck* check, const DbDefaultRules* defaults);

// Whether a missing session of the medium `media_id` is one that a rotation
// purged: the volume's record is marked "Was Media Rotated" and the
// medium's "Needs Ckpt Cleaned" (both set by the purge, which removes the
// records of the medium's expired sessions; the volume's maintenance and
// the medium's next writing clear them). Versions of such a session are the
// purge's, no damage. Read under the control database's update bracket, so
// that a purge under way (its sessions gone, its marks not yet written) is
// seen whole; what was seen marked is kept for the rest of the check.
bool DB_SessionPurgedByRotation(DbCheck* check, uint16_t media_id);

// The volume's session records in the control database that were recorded
// whole (with their end time and files), each as stored, read before the
// check begins to walk the history.
struct DbRecordedSessions {
  std::set<std::string> records;
};
Status DB_ReadRecordedSessions(DbCheck* check, DbRecordedSessions* out);

// Whether the session record in the table's working record, which no
// version names, is an orphan: it is whole and was so, as it stands, before
// the walk began (`before_walk`). Any other is a session its medium holds:
// one being recorded, one whose recording was cut short, one without files,
// or one recorded, ended or replaced since the walk began, whose versions
// the walk may have passed before they were written. No clock decides it.
bool DB_SessionRecordIsOrphan(const DbTable* sessions, const DbRecordedSessions& before_walk);

// Phase 4 body: inside an update bracket of the control database, deletes
// every orphan session record of the history database's volume that no
// version marked in the session bitmap (class 15, counted: a record was
// removed, which whoever reads the outcome must learn).
Status DB_CheckVolumeSessions(DbCheck* check, const DbRecordedSessions& before_walk);
// The walk step of the sweep (context: the sweep's check and records, made
// by DB_CheckVolumeSessions).
Status DB_DeleteUnreferencedSessionCallback(DbTable* sessions, uint32_t* stop, void* context);

// A mode-1 check of `history` with the control database `scd`, with the
// table procedure and the data-set path text installed; installs both on a
// check made otherwise. `defaults` must outlive the check.
DbCheck* DB_NewHistoryDatabaseCheck(SystemControlDatabase* scd, FileHistoryDatabase* history,
                                    const DbDefaultRules* defaults = nullptr);
void DB_UseHistoryDatabaseTables(DbCheck* check, const DbDefaultRules* defaults);

}  // namespace orv
