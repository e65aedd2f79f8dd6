/*
 * Sorts a volume into rule-group bits and fills the rule table of a new history database with the
 * built-in rules those bits select. SYSRULE_CreateDefaultRules drives the work: it creates the
 * database, classifies its owner name through the volume record in the System Control Database,
 * and adds the matching groups with the installation directory as base. For some volumes a second
 * pass adds the system root group, with the directory read from the server's registry as base. The
 * bits are the only link between classification and rules, so a new bit needs both a place that
 * sets it and an entry in kGroups.
 */
#include "jobctl/default_rules.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "database/control/system_control_db.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/core/process_control_db.h"
#include "database/history/backup_rule_record.h"
#include "database/history/path_record.h"
#include "foundation/fs_helpers.h"
#include "foundation/message_text.h"
#include "foundation/status_codes.h"
#include "platform/registry.h"
#include "runtime/memory.h"
#include "runtime/net_location.h"
#include "runtime/path.h"

namespace orv {
namespace {

// 604800 is 7 * 24 * 3600, a week counted in seconds; the next two are 6 and 12 times that.
constexpr int32_t kW1 = 604800;
constexpr int32_t kW6 = 3628800;
constexpr int32_t kW12 = 7257600;
// Two below kM, the largest int32_t, so the two stay distinct values, and adding to either can
// overflow.
constexpr int32_t kN = 2147483645;
constexpr int32_t kM = 2147483647;

constexpr uint8_t kWild = kDefaultRuleWildcard;
constexpr uint8_t kExact = kDefaultRuleExact;
constexpr uint8_t kBelow = kDefaultRuleBelowBase;

// Location patterns of the message file.
constexpr uint32_t kShareServerPattern = 0x60002;
constexpr uint32_t kDrivePattern = 0x60003;
constexpr uint32_t kServerVolumePattern = 0x60004;
constexpr uint32_t kContextVolumePattern = 0x60005;
constexpr uint32_t kResourcePattern = 0x60006;

constexpr const char* kRootKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kRootValue = "SystemRoot";
// The longest system root taken from a registry value.
constexpr size_t kMaxRootValue = 260;

constexpr DbDefaultRule kGroup0[] = {{kWild, "\\", "*", 0, kW6, kW12}};
constexpr DbDefaultRule kGroup1[] = {{kWild, "\\", "*", 0, kM, kN}};
// An empty directory together with kBelow means the base directory itself; without kBelow the
// directory is taken as written and the base is ignored.
constexpr DbDefaultRule kGroup2[] = {{kWild | kBelow, "", "av*.ovc", kN, kN, kN},
                                     {kWild | kBelow, "", "tmp*", kN, kN, kN},
                                     {kExact | kBelow, "", "commands", kN, kN, kN}};
constexpr DbDefaultRule kGroup3[] = {{kExact, "\\", "config.sys", 0, kW6, kN},
                                     {kExact, "\\", "command.com", 0, kW6, kN},
                                     {kExact, "\\", "autoexec.bat", 0, kW6, kN},
                                     {kWild, "\\", "*.sys", 0, kW6, kN},
                                     {kWild, "\\", "ibm*.com", 0, kW6, kN}};
constexpr DbDefaultRule kGroup4[] = {
    {kExact, "\\", "config.sys", 0, kW6, kN},  {kExact, "\\", "ea data. sf", kN, kN, kN},
    {kExact, "\\", "wp root. sf", 0, kW6, kN}, {kExact, "\\", "startup.cmd", 0, kW6, kN},
    {kExact, "\\", "os2ldr", 0, kW6, kN},      {kExact, "\\", "os2ldr.msg", 0, kW6, kN},
    {kExact, "\\", "os2krnl", 0, kW6, kN},     {kExact, "\\", "os2boot", 0, kW6, kN},
    {kExact, "\\", "net.cfg", 0, kW6, kN},     {kWild, "\\", "swapper.dat", kN, kN, kN},
    {kExact, "\\os2", "cmd.exe", 0, kW6, kN},  {kWild, "\\os2", "*.ini", 0, kW6, kN}};
constexpr DbDefaultRule kGroup5[] = {{kWild | kBelow, "", "*.exe", 0, kW6, kN},
                                     {kWild | kBelow, "", "*.hlp", 0, kW6, kN},
                                     {kWild | kBelow, "", "*.rsf", kN, kN, kN},
                                     {kWild | kBelow, "", "as??.*", kN, kN, kN},
                                     {kWild | kBelow, "", "st??.ovc", kN, kN, kN},
                                     {kWild | kBelow, "", "JQ??.*", kN, kN, kN},
                                     {kWild | kBelow, "\\tmpdb", "*", kN, kN, kN}};
constexpr DbDefaultRule kGroup6[] = {{kExact, "\\", "dirstamp.sys", kN, kN, kN},
                                     {kWild, "\\", "trash can usage map", kN, kN, kN}};
constexpr DbDefaultRule kGroup7[] = {
    {kWild, "\\system", "*", 0, kW1, kM},       {kWild, "\\", "*.q", kN, kN, kN},
    {kWild, "\\", "q_*", kN, kN, kN},           {kWild, "\\", "q$*", kN, kN, kN},
    {kExact, "\\system", "sys$log.err", 0, kW1, kM},
    {kWild, "\\system\\tsa", "*.der", kN, kN, kN},
    {kExact, "\\", "backout.tts", kN, kN, kN}, {kWild, "\\public", "*", 0, kW1, kM},
    {kWild, "\\login", "*", 0, kW6, kM},        {kWild, "\\mail", "*", 0, kW6, kM}};
constexpr const char* kConfig = "\\system32\\config";
constexpr DbDefaultRule kGroup8[] = {
    {kWild | kBelow, "*", "*", 0, kW1, kN},     {kBelow, kConfig, "default", kN, kN, kN},
    {kBelow, kConfig, "SYSTEM", kN, kN, kN},     {kBelow, kConfig, "SOFTWARE", kN, kN, kN},
    {kWild | kBelow, kConfig, "*.LOG", kN, kN, kN}, {kBelow, kConfig, "SECURITY", kN, kN, kN},
    {kBelow, kConfig, "SYSTEM.ALT", kN, kN, kN}, {kBelow, kConfig, "SAM", kN, kN, kN}};
constexpr DbDefaultRule kGroup9[] = {{kWild | kBelow, "*", "*", 0, kW1, kN},
                                     {kExact, "\\", "system.dat", kN, kN, kN},
                                     {kExact, "\\", "user.dat", kN, kN, kN}};
constexpr DbDefaultRule kGroup10[] = {
    {kWild, "\\HKEY_LOCAL_MACHINE\\Config", "*", kN, kN, kN},
    {kWild, "\\HKEY_LOCAL_MACHINE\\Enum", "*", kN, kN, kN},
    {kWild, "\\HKEY_LOCAL_MACHINE\\Hardware", "*", kN, kN, kN},
    {kWild, "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "*", kN, kN, kN},
    {kWild, "\\HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\IDConfigDB", "*", kN, kN, kN},
    {kWild, "\\HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class", "*", kN, kN, kN},
    {kWild, "\\HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Vxd", "*", kN, kN, kN},
    {kWild, "\\HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\MSNP32", "*", kN, kN, kN},
    {kWild, "\\HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\NWNP32", "*", kN, kN, kN},
    {kWild, "\\HKEY_LOCAL_MACHINE\\System\\Network", "*", kN, kN, kN}};

// Ties each bit to its rules. Classification never sets kRuleSystemRoot:
// SYSRULE_CreateDefaultRules passes it by itself in the second pass, because kGroup8 needs the
// system root as base and not the installation directory.
constexpr DbDefaultRuleGroup kGroups[kRuleGroupCount] = {
    {kRuleVolume, kGroup0},          {kRuleNotVolume, kGroup1},   {kRuleOwnKind, kGroup2},
    {kRuleDriveVolume, kGroup3},     {kRuleShareVolume, kGroup4},
    {kRuleInstallationVolume, kGroup5}, {kRuleServerVolume, kGroup6},
    {kRuleSysVolume, kGroup7},       {kRuleSystemRoot, kGroup8},  {kRuleUnused, kGroup9},
    {kRuleRegistry, kGroup10}};

const DbDefaultRules kDefaultRules = {kGroups, SYSRULE_ClassifyTarget};

// Whether `text` matches the location pattern of message `id`.
Status Matches(const char* text, uint32_t id, bool* match) {
  void* data = nullptr;
  uint32_t length = 0;
  Status status = RSC_GetData(kResourceText, id, &data, &length);
  // On failure `*match` is left as it was, so callers must return before they read it.
  if (status) return status;
  *match = OVCLIB_WildcardMatch(text, static_cast<const char*>(data));
  MEM_Free(data);
  return nullptr;
}

// The volume part without its colon, for comparing names.
std::string VolumeName(const NetLocation* location) {
  char volume[kLocVolumeBufferSize] = {};
  LOC_Volume(location, volume, sizeof(volume));
  std::string name = volume;
  // "SYS:" becomes "SYS", which lets callers compare names, and build share names, without the
  // colon.
  if (!name.empty() && name.back() == ':') name.pop_back();
  return name;
}

// Whether the volume holds the installation directory (the System Control
// Database's directory, made local).
bool IsInstallationVolume(const NetLocation* location) {
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr || scd->directory == nullptr) return false;
  // Works on a clone, since localizing changes the path in place and scd->directory is shared.
  PathPtr directory(PATH_Clone(scd->directory));
  LOC_LocalizePath(directory.get());
  NetLocation home{};
  LOC_FromPath(directory.get(), &home);
  char server[kLocServerBufferSize] = {};
  LOC_Server(&home, server, sizeof(server));
  char volume[kLocVolumeBufferSize] = {};
  LOC_Volume(&home, volume, sizeof(volume));
  char text[kLocServerBufferSize + kLocVolumeBufferSize + 1];
  // Rebuilds the location from server and volume alone, for example "SRV1/C:", so the directories
  // below the volume play no part in the comparison.
  std::snprintf(text, sizeof(text), "%s/%s", server, volume);
  NetLocation place{};
  if (LOC_Parse(&place, text) == 0) return false;
  return LOC_SameLocation(location, &place) != 0;
}

// The directory of a rule in `path`: its own, or below `base`.
int SetRuleDirectory(const DbDefaultRule& rule, const PathName* base, PathName* path) {
  if ((rule.flags & kDefaultRuleBelowBase) == 0) return PATH_Set(path, rule.directory);
  // A rule below the base cannot be placed without one, so a null base is an error, reported as -1
  // like a failed copy.
  if (base == nullptr || PATH_Set(path, PATH_Text(const_cast<PathName*>(base))) != 0) return -1;
  // An empty directory leaves the path at the base; otherwise the rule's directory, such as
  // "\tmpdb", is appended to it.
  return rule.directory[0] == '\0' ? 0 : PATH_Append(path, rule.directory);
}

}  // namespace

const DbDefaultRules& SYSRULE_DefaultRules() { return kDefaultRules; }

Status SYSRULE_ClassifyLocation(const NetLocation* location, const DbVolumeRecord& volume,
                                uint16_t* bits) {
  *bits = 0;
  const char* text = location->text;
  bool match = false;
  if (volume.resource_is_volume == 0) {
    *bits |= kRuleNotVolume;
    // The registry bit needs both the resource pattern and a volume name ending in "Registry";
    // other resources keep kRuleNotVolume alone.
    if (Status status = Matches(text, kResourcePattern, &match)) return status;
    if (match && OVCLIB_WildcardMatch(VolumeName(location).c_str(), "*Registry")) {
      *bits |= kRuleRegistry;
    }
    return nullptr;
  }
  *bits |= kRuleVolume;
  bool server_volume = false;
  bool context_volume = false;
  if (Status status = Matches(text, kServerVolumePattern, &server_volume)) return status;
  if (Status status = Matches(text, kContextVolumePattern, &context_volume)) return status;
  // Volumes that fit neither pattern end here, so the own-kind, installation and SYS bits are out
  // of their reach. The share and drive patterns are tested independently, so both bits may be
  // set.
  if (!server_volume && !context_volume) {
    if (Status status = Matches(text, kShareServerPattern, &match)) return status;
    if (match) *bits |= kRuleShareVolume;
    if (Status status = Matches(text, kDrivePattern, &match)) return status;
    if (match) *bits |= kRuleDriveVolume;
    return nullptr;
  }
  *bits |= kRuleOwnKind;
  if (IsInstallationVolume(location)) *bits |= kRuleInstallationVolume;
  if (server_volume) {
    *bits |= kRuleServerVolume;
    const std::string name = VolumeName(location);
    // The name has already lost its colon, so the volume "SYS:" gives exactly the three characters
    // asked for here.
    if (name.size() == 3 && OVCLIB_WildcardMatch(name.c_str(), "SYS")) *bits |= kRuleSysVolume;
  }
  return nullptr;
}

// An owner name that does not parse, a missing System Control Database and a volume without a
// record all count as success with bits 0, so callers cannot tell them apart by the status.
Status SYSRULE_ClassifyTarget(FileHistoryDatabase* database, uint16_t* bits) {
  *bits = 0;
  NetLocation location{};
  if (LOC_Parse(&location, database->owner_name) == 0) return nullptr;
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr) return nullptr;
  DbTable* volumes = DB_NewVolumeTable(scd, kVolumeIdKey);
  Status status = DB_BeginUpdate(scd);
  if (!status) {
    // A failed lookup stays in `found` and is not passed on: the volume is merely unknown, and the
    // bits remain 0.
    Status found = DB_FindVolumeByPath(volumes, &location);
    if (!found) status = SYSRULE_ClassifyLocation(&location, DB_GetVolume(volumes), bits);
    (void)DB_EndUpdate(scd);
  }
  DB_DeleteTable(volumes);
  return status;
}

Status SYSRULE_AddRuleGroups(DbTable* rules, const PathName* base_path, uint16_t bits) {
  PathPtr path(PATH_New(kPathDefaultCapacity));
  PATH_SetNameSpace(path.get(), kNameSpaceDefault);
  for (const DbDefaultRuleGroup& group : kGroups) {
    // All bits of the mask must be present. Bits 0x011 (volume and drive) select kGroup0 with mask
    // 0x001 and kGroup3 with mask 0x010, but not kGroup1 with mask 0x002.
    if ((group.mask & bits) != group.mask) continue;
    for (const DbDefaultRule& rule : group.rules) {
      // The one path object serves every rule; setting the directory first replaces what the rule
      // before it left there.
      if (SetRuleDirectory(rule, base_path, path.get()) != 0 ||
          PATH_Append(path.get(), rule.name) != 0) {
        return STATUS_New(kDbBadPathText, nullptr, "");
      }
      // Clears the record, so that nothing of the previous rule is carried into this one.
      DB_ResetTableRecord(rules);
      DB_PutBackupRule(rules, DB_DefaultRuleRecord(rule));
      // Stops at the first failure and leaves the rules added so far in the table;
      // SYSRULE_CreateDefaultRules deals with that by removing the files.
      if (Status status = DB_AddNamedRecordAtPath(rules, path.get())) return status;
    }
  }
  return nullptr;
}

void SYSRULE_ReadSystemRoot(const PathName* volume_path, PathName* root_path) {
  (void)PATH_Set(root_path, "");
  NetLocation location{};
  LOC_FromPath(volume_path, &location);
  char server[kLocServerBufferSize] = {};
  LOC_Server(&location, server, sizeof(server));
  std::string value;
  if (platform::ReadRegistryValue(server, kRootKey, kRootValue, &value) !=
      platform::RegistryResult::kOk) {
    return;
  }
  // Cuts the value at its first NUL, which registry strings may include. Without a NUL, find gives
  // npos and the minimum becomes the 260-character limit.
  value = value.substr(0, std::min(value.find('\0'), kMaxRootValue));
  // A drive, its colon and at least one character of path.
  if (value.size() < 3 || value[1] != ':') return;
  // "C:\WINNT" is split here: "C:" replaces the volume in the location, and the remaining "\WINNT"
  // is appended to the location's text below. The server part still comes from `volume_path`.
  if (LOC_SetVolume(&location, value.substr(0, 2).c_str()) != 0) return;
  const std::string text = std::string(location.text) + value.substr(2);
  (void)PATH_Set(root_path, text.c_str());
}

Status SYSRULE_CreateDefaultRules(FileHistoryDatabase* database) {
  Status status = DB_CreateDatabase(database);
  uint16_t bits = 0;
  if (!status) status = SYSRULE_ClassifyTarget(database, &bits);
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  DbTable* rules = DB_NewBackupRuleTable(database, kHistoryRuleKey);
  if (!status) {
    // Without an installation directory the base is an empty path rather than null, so rules below
    // the base are still accepted by SetRuleDirectory.
    PathPtr base(scd != nullptr && scd->directory != nullptr ? PATH_Clone(scd->directory)
                                                             : PATH_New(kPathDefaultCapacity));
    LOC_LocalizePath(base.get());
    status = SYSRULE_AddRuleGroups(rules, base.get(), bits);
  }
  // Only volumes with none of these three bits get the second pass, for example a context volume
  // with bits 0x005. A volume without a record, with bits 0, gets here too.
  if (!status && (bits & (kRuleDriveVolume | kRuleShareVolume | kRuleServerVolume)) == 0) {
    NetLocation location{};
    (void)LOC_Parse(&location, database->owner_name);
    char server[kLocServerBufferSize] = {};
    LOC_Server(&location, server, sizeof(server));
    // Gives a share path such as "\\SRV1\C", whose server part SYSRULE_ReadSystemRoot uses to
    // reach the registry.
    const std::string share = "\\\\" + std::string(server) + "\\" + VolumeName(&location);
    PathPtr volume(PATH_New(kPathDefaultCapacity));
    PathPtr root(PATH_New(kPathDefaultCapacity));
    if (PATH_Set(volume.get(), share.c_str()) == 0) {
      SYSRULE_ReadSystemRoot(volume.get(), root.get());
      NetLocation root_location{};
      LOC_FromPath(root.get(), &root_location);
      // The server may keep its system root on another volume, so the group is added only when the
      // root was read and lies on this one.
      if (PATH_FullText(root.get())[0] != '\0' && LOC_SameLocation(&root_location, &location)) {
        status = SYSRULE_AddRuleGroups(rules, root.get(), kRuleSystemRoot);
      }
    }
  }
  DB_DeleteTable(rules);
  (void)DB_EndUpdate(database);
  // A half-filled rule set must not stay behind: the files go, and the database object is marked
  // invalid.
  if (status) {
    (void)DB_RemoveDatabaseFiles(database);
    database->valid = 0;
  }
  return status;
}

}  // namespace orv
