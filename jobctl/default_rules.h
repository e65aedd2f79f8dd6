// Volume classification and the default backup rules of a volume's file
// history database: which files of the operating system, the server software
// and the installation itself are always saved, never saved, and with which
// ages. A volume's rule-group bits say which of the eleven rule groups apply.
// SYSRULE_DefaultRules hands both to the history database's check.
#pragma once

#include <cstdint>

#include "database/history/history_db_check.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;
struct DbVolumeRecord;
struct FileHistoryDatabase;
struct NetLocation;
struct PathName;

// Rule-group bits of a volume.
inline constexpr uint16_t kRuleVolume = 0x001;
inline constexpr uint16_t kRuleNotVolume = 0x002;
inline constexpr uint16_t kRuleOwnKind = 0x004;
inline constexpr uint16_t kRuleInstallationVolume = 0x008;
inline constexpr uint16_t kRuleDriveVolume = 0x010;
inline constexpr uint16_t kRuleShareVolume = 0x020;
inline constexpr uint16_t kRuleServerVolume = 0x040;
inline constexpr uint16_t kRuleSysVolume = 0x080;
inline constexpr uint16_t kRuleSystemRoot = 0x100;
inline constexpr uint16_t kRuleUnused = 0x200;
inline constexpr uint16_t kRuleRegistry = 0x400;

inline constexpr int kRuleGroupCount = 11;

// The eleven groups and the classification, as the history check takes them.
const DbDefaultRules& SYSRULE_DefaultRules();

// The bits of the volume of a history database (its owner name is the
// volume's path): 0 when no DBVOLUME record has that path.
Status SYSRULE_ClassifyTarget(FileHistoryDatabase* database, uint16_t* bits);
// The bits of a volume record whose path is `location`.
Status SYSRULE_ClassifyLocation(const NetLocation* location, const DbVolumeRecord& volume,
                                uint16_t* bits);

// Adds every rule of every group whose mask lies in `bits` to the
// DBBACKUP_RULE table; rules below the base lie below `base_path`.
Status SYSRULE_AddRuleGroups(DbTable* rules, const PathName* base_path, uint16_t bits);

// The system root of the server of `volume_path` from its registry ("C:\..."
// becomes the volume path's location with volume "C:" and the path after the
// drive); `root_path` is empty when none can be read or the value is too
// short to hold a drive, its colon and a path.
void SYSRULE_ReadSystemRoot(const PathName* volume_path, PathName* root_path);

// Creates a history database with its default rules (its files are removed
// again on failure).
Status SYSRULE_CreateDefaultRules(FileHistoryDatabase* database);

}  // namespace orv
