// orvinst: prepares an installation directory from a description file.
//
//   orvinst INSTALLATION DESCRIPTION
//
// Makes the directory, copies the message resource file into it, creates
// the System Control Database with its DBSYSTEM record and the records the
// description names (mail volume, media libraries and their rotation,
// target services, volumes, devices) and sets up the virtual tape library
// in INSTALLATION/vtl with orvvtl's commands. The description's format is
// in description.h. An installation directory that holds a System Control
// Database already is refused, and so is one that is not the user's own or
// holds anything of another user's; everything orvinst makes in it is made
// new (installation_directory.h). A relative INSTALLATION is taken from the
// working directory. When a line fails, what orvinst made is removed again
// (the directories it made, inside and outside the installation, and the
// files it put into an installation directory that was there before), so
// the mended description can simply be run again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database/control/device_record.h"
#include "database/control/job_record.h"
#include "database/core/engine_fatal.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/media_set_record.h"
#include "database/control/rotation_record.h"
#include "tools/inst/rotation_settings.h"
#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/control/ts_record.h"
#include "database/status/status_db.h"
#include "database/control/volume_name_records.h"
#include "database/core/record_type.h"
#include "database/control/volume_record.h"
#include "database/core/db_table.h"
#include "database/core/process_control_db.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/messages/message_table.h"
#include "engine/ct_engine.h"
#include "foundation/operation_codes.h"
#include "foundation/password.h"
#include "platform/file_modes.h"
#include "platform/computer_name.h"
#include "platform/env_var.h"
#include "platform/host_path.h"
#include "platform/vtl.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tools/inst/admin_access.h"
#include "tools/inst/description.h"
#include "tools/inst/install_parts.h"
#include "tools/inst/installation_directory.h"
#include "tools/common/command_line.h"
#include "tools/common/installation_lookup.h"
#include "tools/common/installation_place.h"
#include "tools/common/tool_messages.h"
#include "tools/vtl/vtl_command.h"

namespace orv::tools {

constexpr char kUsage[] =
    "usage: orvinst INSTALLATION DESCRIPTION\n"
    "Makes the installation directory INSTALLATION (a host path) from the\n"
    "description file DESCRIPTION: one setting a line; its keywords are\n"
    "system, mail-volume, library, rotation, media-set, target-service, volume,\n"
    "vtl, device, tsa, resource, sample-tree, history and resources (README.md,\n"
    "step \"4. The installation.\", and tools/inst/description.h describe each).\n"
    "An existing installation is never overwritten; a line that fails names\n"
    "its number and leaves nothing behind.\n"
    "  --help   this text\n";

namespace {

using Options = std::map<std::string, std::string>;

constexpr uint32_t kSampleTreeMode = 0755;

// What orvinst made, so that a failure can take it back: the installation
// directory (installation_directory.h), and outside it the topmost
// directory each creation made.
class MadePaths {
 public:
  explicit MadePaths(InstallationDirectory* installation) : installation_(installation) {}

  // Makes `path` and its missing parents; false with `error` when it fails.
  // Each directory made gets exactly `mode`: 0770 for the installation's
  // directories, which hold its databases that its group shares, 01770 for
  // one that holds histories. In the installation directory each is made
  // new.
  // Outside the installation directory those made for the installation's
  // own use (`installation_group`: a history's) take its group as well.
  bool MakeDirectories(const std::string& path, std::string* error,
                       uint32_t mode = platform::kSharedDirectoryMode,
                       bool installation_group = false) {
    std::string relative;
    if (installation_->Within(Normal(path), &relative)) {
      return relative.empty() || installation_->MakeDirectories(relative, mode, error);
    }
    const size_t noted = made_.size();
    Note(path);
    if (!platform::MakeHostDirectories(path, mode)) {
      *error = "cannot make " + path + ": " + std::strerror(errno);
      return false;
    }
    if (made_.size() == noted || !installation_group) return true;
    // The directories made here take the installation's group, as those
    // made inside it do: the jobs use a history directory only when it
    // carries that group, and a directory left with this user's own group
    // would fail the first job.
    std::filesystem::path done = made_.back();
    const std::filesystem::path below = std::filesystem::path(Normal(path)).lexically_relative(done);
    if (!GiveGroup(done.string(), mode, error)) return false;
    for (const auto& part : below) {
      if (part == ".") continue;
      done /= part;
      if (!GiveGroup(done.string(), mode, error)) return false;
    }
    return true;
  }
  // Notes the topmost missing directory of `path`, before it is made
  // (what is made in the installation directory is taken back with it).
  void Note(const std::string& path) {
    std::string relative;
    if (installation_->Within(Normal(path), &relative)) return;
    std::error_code error;
    std::filesystem::path top;
    for (std::filesystem::path p = Normal(path); !p.empty() && !std::filesystem::exists(p, error);
         p = p.parent_path()) {
      top = p;
      if (p == p.parent_path()) break;
    }
    if (!top.empty()) made_.push_back(top.string());
  }
  // Removes everything noted, the newest first.
  void TakeBack() {
    std::error_code error;
    installation_->TakeBack();
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) std::filesystem::remove_all(*it, error);
  }

 private:
  // Gives the directory `path`, made by this run, the installation's group
  // and `mode` with the installation's set-group-ID bit, on its own
  // descriptor (never through a link).
  bool GiveGroup(const std::string& path, uint32_t mode, std::string* error) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    const bool given =
        fd >= 0 && ::fstat(fd, &st) == 0 &&
        (st.st_gid == installation_->group() ||
         ::fchown(fd, static_cast<uid_t>(-1), installation_->group()) == 0) &&
        ::fchmod(fd, static_cast<mode_t>(mode) | installation_->set_group()) == 0;
    const int fault = errno;
    if (fd >= 0) ::close(fd);
    if (!given) {
      *error = "cannot give " + path + " its mode and the installation's group: " +
               std::strerror(fault);
    }
    return given;
  }

  static std::string Normal(const std::string& path) {
    std::error_code error;
    std::filesystem::path normal = std::filesystem::absolute(path, error).lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
    return normal.string();
  }

  InstallationDirectory* installation_;
  std::vector<std::string> made_;
};

struct Builder {
  std::string directory;      // host path of the installation
  MadePaths* made = nullptr;
  SystemControlDatabase* db = nullptr;
  std::string error;
  std::string service_user;      // the system record's account
  std::string service_password;  // in the clear, for targets.conf only
  std::vector<TargetsTsa> tsas;  // targets.conf, written at the end
  std::string description;       // the system's, the job queue's name
  std::vector<std::string> administrators;
  bool administrators_given = false;
  uint32_t jobs_defined = 0;     // DBJOB records written, the last identifier
  // The rotation type of each library the description names (its rotation
  // line's defaults and limits depend on it).
  std::map<std::string, uint8_t> rotation_types;

  // Notes the rotation type of every library line (a wrong one is told
  // when its line is applied).
  void NoteRotationTypes(const std::vector<DescriptionLine>& lines) {
    for (const DescriptionLine& line : lines) {
      Options o;
      std::string ignored;
      if (line.keyword != "library" || line.words.empty() ||
          !ParseOptions(line, 1, {"rotation", "first-set", "active"}, &o, &ignored)) {
        continue;
      }
      rotation_types[line.words[0]] = Text(o, "rotation", "hanoi") == "gfs" ? kRotationGfs : kRotationTowerOfHanoi;
    }
  }

  bool Fail(const DescriptionLine& line, const std::string& what) {
    error = "line " + std::to_string(line.number) + ": " + what;
    return false;
  }

  // Writes one new record through `put` into a fresh working record.
  bool Write(const DescriptionLine& line, DbTable* table, const std::function<void(DbTable*)>& put) {
    DB_ResetTableRecord(table);
    std::memset(table->record->buffer, 0, table->record->max_length);
    put(table);
    table->record->length = table->record->max_length;
    Status status = DB_WriteTableRecord(table);
    DB_DeleteTable(table);
    if (status.ok()) return true;
    return Fail(line, "the " + line.keyword + " record could not be written: " +
                          StatusLine(status.get()));
  }

  bool Number(const DescriptionLine& line, const Options& o, const char* name, uint32_t limit,
              uint32_t fallback, uint32_t* value) {
    auto it = o.find(name);
    if (it == o.end()) {
      *value = fallback;
      return true;
    }
    std::optional<uint32_t> n = ParseNumber(it->second, limit);
    if (!n) return Fail(line, std::string("\"") + name + "\" is not a number up to " +
                                  std::to_string(limit));
    *value = *n;
    return true;
  }

  static std::string Text(const Options& o, const char* name, const char* fallback = "") {
    auto it = o.find(name);
    return it != o.end() ? it->second : fallback;
  }

  bool System(const DescriptionLine& line) {
    Options o;
    if (!ParseOptions(line, 0,
                      {"max-processes", "user", "password", "max-exceptions", "max-exception-age",
                       "disable-text-log", "description"},
                      &o, &error)) {
      return false;
    }
    DbSystemRecord record{};
    uint32_t processes, exceptions, age, no_log;
    if (!Number(line, o, "max-processes", 255, 1, &processes) ||
        !Number(line, o, "max-exceptions", 0xFFFF, kExceptionUnit, &exceptions) ||
        !Number(line, o, "max-exception-age", 0xFFFF, 14, &age) ||
        !Number(line, o, "disable-text-log", 1, 0, &no_log)) {
      return false;
    }
    // Without a password in the description the service account gets a
    // generated one.
    service_user = Text(o, "user", "backup");
    service_password = o.count("password") != 0 ? Text(o, "password") : GeneratePassword();
    if (service_password.empty()) return Fail(line, "no password could be generated");
    DB_SetFieldText(record.user_name, service_user.c_str());
    PWD_Scramble(service_password.c_str(), record.password);
    description = Text(o, "description");
    DB_SetFieldText(record.description, description.c_str());
    record.max_processes = static_cast<uint8_t>(processes);
    record.max_exceptions = static_cast<uint16_t>(exceptions);
    record.max_exception_age = static_cast<uint16_t>(age);
    // One controller, as the system limits page shows an installation whose
    // restore timeout (none here) needs no second one: an installation left
    // untouched in the administration program has nothing to save.
    record.max_controllers = 1;
    record.disable_text_log = static_cast<uint8_t>(no_log);
    // The installation's one DBCENTRAL record goes with its system record:
    // the check requires both. Its volume name stays empty.
    return Write(line, OVCLIB_NewSystemTable(db, kScdSingletonKey),
                 [&](DbTable* t) { DB_PutSystem(t, record); }) &&
           Write(line, DB_NewTableOf<DB_InitCentralTable>(db, kScdSingletonKey), [](DbTable*) {});
  }

  bool MailVolume(const DescriptionLine& line) {
    if (line.words.size() != 1) return Fail(line, "mail-volume takes one path");
    DbMailVolumeRecord record{};
    DB_SetFieldText(record.volume_path, line.words[0].c_str());
    return Write(line, DB_NewMailVolumeTable(db, kScdSingletonKey), [&](DbTable* t) {
      std::memcpy(t->record->buffer, record.volume_path, sizeof(record.volume_path));
    });
  }

  bool Library(const DescriptionLine& line) {
    Options o;
    if (line.words.empty()) return Fail(line, "library needs a name");
    if (!ParseOptions(line, 1, {"rotation", "first-set", "active"}, &o, &error)) return false;
    DbMediaLibRecord record{};
    DB_SetFieldText(record.library_name, line.words[0].c_str());
    const std::string rotation = Text(o, "rotation", "hanoi");
    if (rotation == "hanoi") {
      record.rotation_type = kRotationTowerOfHanoi;
    } else if (rotation == "gfs") {
      record.rotation_type = kRotationGfs;
    } else {
      return Fail(line, "rotation is hanoi or gfs");
    }
    uint32_t first, active;
    if (!Number(line, o, "first-set", 0xFFFF, 100, &first) ||
        !Number(line, o, "active", 1, 1, &active)) {
      return false;
    }
    record.first_media_set = static_cast<uint16_t>(first);
    record.last_media_set = static_cast<uint16_t>(first);
    record.is_active = static_cast<uint8_t>(active);
    record.last_auto_completed = 1;
    if (!Write(line, DB_NewMediaLibTable(db, kScdTypeCodeKey),
               [&](DbTable* t) { DB_PutMediaLib(t, record); })) {
      return false;
    }
    // The library's backup and archive settings, at their defaults: the
    // defaults of every job on the library.
    DbBackupRecord backup{};
    DB_SetFieldText(backup.library_name, record.library_name);
    DbArchiveRecord archive{};
    DB_SetFieldText(archive.library_name, record.library_name);
    // Fewer media sets on site than archive copies, as a new rotation type
    // in the administration program has them.
    archive.archive_copies = kDefaultArchiveCopies;
    DbRestoreRecord restore{};
    DB_SetFieldText(restore.library_name, record.library_name);
    DbHsmRecord migration{};
    DB_SetFieldText(migration.library_name, record.library_name);
    return Write(line, DB_NewBackupTable(db, kScdTypeCodeKey),
                 [&](DbTable* t) { DB_EncodeBackup(backup, t->record->buffer); }) &&
           Write(line, DB_NewArchiveTable(db, kScdTypeCodeKey),
                 [&](DbTable* t) { DB_EncodeArchive(archive, t->record->buffer); }) &&
           Write(line, DB_NewRestoreTable(db, kScdTypeCodeKey),
                 [&](DbTable* t) { DB_EncodeRestore(restore, t->record->buffer); }) &&
           Write(line, DB_NewHsmTable(db, kScdTypeCodeKey),
                 [&](DbTable* t) { DB_EncodeHsm(migration, t->record->buffer); }) &&
           LibraryJob(line, record.library_name);
  }

  // The library's rotation job, defined but inactive and not automatic, so
  // that nothing runs it until an administrator sets it up; the database
  // check requires the job table to hold a record.
  bool LibraryJob(const DescriptionLine& line, const char* library_name) {
    DbJobRecord job{};
    job.identifier = ++jobs_defined;
    DB_SetFieldText(job.label, library_name);
    job.service_type = kJobServiceBackup;
    job.state = kJobInactive;
    job.period = kJobPeriodNone;
    return Write(line, DB_NewTableOf<DB_InitJobTable>(db, kJobIdKey),
                 [&](DbTable* t) { DB_PutJob(t, job); });
  }

  bool Rotation(const DescriptionLine& line) {
    Options o;
    if (line.words.empty()) return Fail(line, "rotation needs its library's name");
    if (!ParseOptions(line, 1,
                      {"days", "hour", "minute", "window", "operation", "sets-on-site", "planned-sets",
                       "days-kept", "weeks", "months", "eject"},
                      &o, &error)) {
      return false;
    }
    DbRotationRecord record{};
    DB_SetFieldText(record.library_name, line.words[0].c_str());
    const auto type_it = rotation_types.find(line.words[0]);
    const uint8_t type = type_it != rotation_types.end() ? type_it->second : kRotationTowerOfHanoi;
    uint32_t hour, minute, window, kept, weeks, months, eject;
    if (!Number(line, o, "weeks", 255, 4, &weeks) || !Number(line, o, "months", 255, 12, &months)) return false;
    // The counts default to what the rotation pages of the type show, and
    // must lie within what they accept.
    const RotationCounts defaults = DefaultRotationCounts(type, weeks, months);
    RotationCounts counts = defaults;
    if (!Number(line, o, "days", 0xFF, defaults.days, &counts.days) ||
        !Number(line, o, "hour", 23, 22, &hour) ||
        !Number(line, o, "minute", 59, 0, &minute) ||
        !Number(line, o, "window", 0xFFFF, 0, &window) ||
        !Number(line, o, "sets-on-site", 255, defaults.sets_on_site, &counts.sets_on_site) ||
        !Number(line, o, "planned-sets", 255, defaults.planned_sets, &counts.planned_sets) ||
        !Number(line, o, "days-kept", 0xFFFF, kDefaultDaysKept, &kept) ||
        !Number(line, o, "eject", 1, 0, &eject)) {
      return false;
    }
    if (const std::string wrong = RotationCountsError(type, counts); !wrong.empty()) return Fail(line, wrong);
    const uint32_t days = counts.days, on_site = counts.sets_on_site, planned = counts.planned_sets;
    uint16_t operation = 0;
    if (!OPCODE_FromWord(Text(o, "operation", "BF"), &operation)) {
      return Fail(line, "operation is a command word such as BF");
    }
    record.rotation_days = static_cast<uint8_t>(days);
    record.rotation_hour = static_cast<uint8_t>(hour);
    record.rotation_minute = static_cast<uint8_t>(minute);
    record.rotation_window = static_cast<uint16_t>(window);
    record.media_sets_on_site = static_cast<uint8_t>(on_site);
    record.planned_media_sets = static_cast<uint8_t>(planned);
    record.backup_days_kept = kept * 86400;
    record.number_of_weeks = static_cast<uint8_t>(weeks);
    record.number_of_months = static_cast<uint8_t>(months);
    // The GFS pages' first quarterly month and their last day of the year
    // (a day of 0 is none the yearly day lists show).
    record.quarterly_backup_month = kDefaultQuarterlyMonth;
    record.yearly_backup_day = kDefaultYearlyDay;
    for (auto& block : record.operations) {
      block.operation = operation;
      block.eject_media = static_cast<uint8_t>(eject);
    }
    return Write(line, DB_NewRotationTable(db, kScdTypeCodeKey),
                 [&](DbTable* t) { DB_PutRotation(t, record); });
  }

  bool TargetService(const DescriptionLine& line) {
    Options o;
    if (line.words.empty()) return Fail(line, "target-service needs its identifier");
    std::optional<uint32_t> id = ParseNumber(line.words[0], 0x7FFFFFFF);
    if (!id || *id == 0) return Fail(line, "a target service's identifier is a number above 0");
    if (!ParseOptions(line, 1, {"tsa", "ts", "user", "password", "restrict", "default-login"}, &o,
                      &error)) {
      return false;
    }
    DbTsRecord record{};
    record.identifier = *id;
    DB_SetFieldText(record.tsa_name, Text(o, "tsa").c_str());
    DB_SetFieldText(record.ts_name, Text(o, "ts").c_str());
    DB_SetFieldText(record.login_user_name, Text(o, "user").c_str());
    PWD_Scramble(Text(o, "password").c_str(), record.password);
    uint32_t restrict_concurrency, default_login;
    if (!Number(line, o, "restrict", 1, 0, &restrict_concurrency) ||
        !Number(line, o, "default-login", 1, 0, &default_login)) {
      return false;
    }
    record.restrict_concurrency = static_cast<uint8_t>(restrict_concurrency);
    record.use_default_login = static_cast<uint8_t>(default_login);
    return Write(line, DB_NewTsTable(db, kTsKey), [&](DbTable* t) { DB_PutTs(t, record); });
  }

  bool Volume(const DescriptionLine& line) {
    Options o;
    if (line.words.empty()) return Fail(line, "volume needs its identifier");
    std::optional<uint32_t> id = ParseNumber(line.words[0], 0x7FFF);
    if (!id || *id == 0) return Fail(line, "a volume's identifier is a number from 1 to 32767");
    if (!ParseOptions(line, 1,
                      {"service", "resource", "sequence", "active", "name-space", "history"}, &o,
                      &error)) {
      return false;
    }
    uint32_t service, sequence, active, name_space;
    if (!Number(line, o, "service", 0x7FFFFFFF, 0, &service) ||
        !Number(line, o, "sequence", 0x7FFF, *id, &sequence) ||
        !Number(line, o, "active", 1, 1, &active) ||
        !Number(line, o, "name-space", 4, 0, &name_space)) {
      return false;
    }
    DbVolumeRecord record{};
    record.identifier = static_cast<int16_t>(*id);
    record.sequence = static_cast<int16_t>(sequence);
    record.target_service_id = static_cast<int32_t>(service);
    DB_SetFieldText(record.resource_name, Text(o, "resource").c_str());
    record.resource_is_volume = 1;
    record.is_resource_active = static_cast<uint8_t>(active);
    record.uses_defaults = 1;
    record.tracking_name_space = static_cast<int32_t>(name_space);
    if (o.count("history") != 0) {
      const std::string named = Text(o, "history");
      const std::string unplain = UnplainDirectory(named);
      if (!unplain.empty()) return Fail(line, unplain);
      const std::string host = HostPath(named);
      // The record names it by a drive path, as the programs reach it:
      // one that no drive's directory holds would be written here and
      // looked for elsewhere, so it is refused before anything is made.
      const std::string system = HostDrivePath(host);
      if (system.empty()) return Fail(line, OffDrives(named, host));
      // The history database's directory. The directories made to hold it
      // carry the sticky bit: the group may add a history there, but not
      // rename the user's away and put its own in its place.
      const std::string holder = std::filesystem::path(host).parent_path().string();
      std::string made_error;
      if (!holder.empty() && !made->MakeDirectories(holder, &made_error,
                                                    platform::kHistoriesDirectoryMode, true)) {
        return Fail(line, made_error);
      }
      if (!made->MakeDirectories(host, &made_error, platform::kSharedDirectoryMode, true)) {
        return Fail(line, made_error);
      }
      if (system.size() >= sizeof record.hdb_location) return Fail(line, "history path too long");
      DB_SetFieldText(record.hdb_location, system.c_str());
    }
    return Write(line, DB_NewVolumeTable(db, kVolumeIdKey),
                 [&](DbTable* t) { DB_PutVolume(t, record); });
  }

  // A device record is how the job controller and the mover find a drive:
  // by its location (the media driver's name of the drive) and its adapter,
  // id and lun, and, for a drive in a changer, the changer's. A record that
  // names no drive of the installation's virtual library would fail every
  // job later with a misleading status, so it is refused here.
  bool CheckDevice(const DescriptionLine& line, const Options& o) {
    const std::string location = Text(o, "location");
    if (location.empty()) {
      return Fail(line, "device needs its location, the drive's name in the virtual library "
                        "(D0 for its first drive)");
    }
    if (location.size() > 5) return Fail(line, "a location has at most 5 characters");
    platform::VtlTopology topology;
    if (platform::VtlReadTopology(directory + "/vtl", &topology) != 0) return true;
    std::string names;
    const platform::VtlDevice* drive = nullptr;
    for (const platform::VtlDevice& d : topology.devices) {
      if (d.kind != platform::kVtlKindDrive) continue;
      names += (names.empty() ? "" : ", ") + d.name;
      if (d.name == location) drive = &d;
    }
    if (drive == nullptr) {
      return Fail(line, "location " + location + " names no drive of the virtual library (its " +
                            "drives: " + (names.empty() ? std::string("none") : names) + ")");
    }
    auto number = [&](const char* name, uint32_t fallback) {
      std::optional<uint32_t> n = ParseNumber(Text(o, name, "x"), 255);
      return n ? *n : fallback;
    };
    std::string want = "adapter " + std::to_string(drive->adapter) + " id " +
                       std::to_string(drive->target) + " lun " + std::to_string(drive->lun);
    bool matches = number("adapter", 0) == drive->adapter && o.count("id") != 0 &&
                   number("id", 0) == drive->target && number("lun", 0) == drive->lun;
    if (drive->changer != platform::kVtlNoChanger && drive->changer < topology.changers.size() &&
        topology.changers[drive->changer].device < topology.devices.size()) {
      const platform::VtlDevice& changer =
          topology.devices[topology.changers[drive->changer].device];
      want += " loader-adapter " + std::to_string(changer.adapter) + " loader-id " +
              std::to_string(changer.target) + " loader-lun " + std::to_string(changer.lun);
      matches = matches && o.count("loader-id") != 0 &&
                number("loader-adapter", 0) == changer.adapter &&
                number("loader-id", 0) == changer.target &&
                number("loader-lun", 0) == changer.lun;
    } else if (o.count("loader-id") != 0) {
      return Fail(line, "drive " + location + " is in no changer: leave loader-id out");
    }
    if (!matches) {
      return Fail(line, "drive " + location + " of the virtual library lies at " + want +
                            ": give these settings");
    }
    return true;
  }

  bool Device(const DescriptionLine& line) {
    Options o;
    if (line.words.empty()) return Fail(line, "device needs its logical name");
    if (!ParseOptions(line, 1,
                      {"adapter", "id", "lun", "description", "loader-adapter", "loader-id",
                       "loader-lun", "first-slot", "last-slot", "cleaning-slot", "reserve",
                       "sequential", "location", "priority"},
                      &o, &error)) {
      return false;
    }
    if (!CheckDevice(line, o)) return false;
    DbDeviceRecord record{};
    DB_SetFieldText(record.logical_name, line.words[0].c_str());
    DB_SetFieldText(record.description, Text(o, "description").c_str());
    // The media driver's name of the device ("D0"), by which the job
    // controller finds it; a priority of 0 keeps it out of every job.
    DB_SetFieldText(record.location, Text(o, "location").c_str());
    uint32_t priority;
    if (!Number(line, o, "priority", 255, 1, &priority)) return false;
    record.archive_priority = static_cast<uint8_t>(priority);
    record.backup_priority = static_cast<uint8_t>(priority);
    record.restore_priority = static_cast<uint8_t>(priority);
    uint32_t adapter, id, lun, loader_adapter, loader_id, loader_lun, first, last, cleaning,
        reserve, sequential;
    if (!Number(line, o, "adapter", 255, 0, &adapter) || !Number(line, o, "id", 255, 0, &id) ||
        !Number(line, o, "lun", 255, 0, &lun) ||
        !Number(line, o, "loader-adapter", 255, 0, &loader_adapter) ||
        !Number(line, o, "loader-id", 255, 0, &loader_id) ||
        !Number(line, o, "loader-lun", 255, 0, &loader_lun) ||
        !Number(line, o, "first-slot", 0xFFFF, 0, &first) ||
        !Number(line, o, "last-slot", 0xFFFF, 0, &last) ||
        !Number(line, o, "cleaning-slot", 0xFFFF, kDeviceNoCleaningSlot, &cleaning) ||
        !Number(line, o, "reserve", 1, 1, &reserve) ||
        !Number(line, o, "sequential", 1, 1, &sequential)) {
      return false;
    }
    record.host_adapter = static_cast<uint8_t>(adapter);
    record.id = static_cast<uint8_t>(id);
    record.lun = static_cast<uint8_t>(lun);
    record.drive_mapping = kDeviceNoDriveLetter;
    record.has_loader = o.count("loader-id") != 0 ? 1 : 0;
    record.loader_host_adapter = static_cast<uint8_t>(loader_adapter);
    record.loader_id = static_cast<uint8_t>(loader_id);
    record.loader_lun = static_cast<uint8_t>(loader_lun);
    record.starting_slot = static_cast<uint16_t>(first);
    record.ending_slot = static_cast<uint16_t>(last);
    record.cleaning_slot = static_cast<uint16_t>(cleaning);
    record.total_slots = static_cast<uint16_t>(last >= first && last != 0 ? last - first + 1 : 0);
    record.should_reserve = static_cast<uint8_t>(reserve);
    record.is_sequential = static_cast<uint8_t>(sequential);
    return Write(line, DB_NewDeviceTable(db, kDeviceKey),
                 [&](DbTable* t) { DB_PutDevice(t, record); });
  }

  // A path of the description: relative ones lie in the installation.
  std::string HostPath(const std::string& path) const {
    return !path.empty() && path[0] == '/' ? path : directory + "/" + path;
  }

  // What to say of a history directory `named` (the host path `host`) that
  // lies in no drive's directory.
  static std::string OffDrives(const std::string& named, const std::string& host) {
    std::string elsewhere;
    const bool led = platform::ToHostPathAsNamed(platform::HostDirectoryToSystem(host), &elsewhere);
    return "history " + named + " lies on no drive (" + DrivesSetting() +
           "): the programs reach a history by its drive path" +
           (led ? " and would look for this one in " + elsewhere : std::string()) +
           "; name a directory inside one of the drives (" + DrivesInWords() +
           "), such as history history/DATA in the installation, or give ORV_DRIVES a drive "
           "for it";
  }

  // Why a directory named in the description (its history directory) is
  // not named plainly, "" when it is. The volume's record keeps the name as
  // written, and the target service, which copies the history to the
  // medium, resolves no "." or ".." in a name (nor an empty part): every
  // backup would end with its history not copied. What to write instead is
  // the same directory named plainly.
  std::string UnplainDirectory(const std::string& named) const {
    if (named.empty()) return "history needs a directory";
    bool plain = true;
    size_t at = named[0] == '/' ? 1 : 0;
    while (plain && at <= named.size()) {
      size_t end = named.find('/', at);
      if (end == std::string::npos) end = named.size();
      const std::string part = named.substr(at, end - at);
      plain = !part.empty() && part != "." && part != "..";
      at = end + 1;
    }
    if (plain) return "";
    std::error_code error;
    const std::filesystem::path whole =
        std::filesystem::absolute(HostPath(named), error).lexically_normal();
    std::filesystem::path plainly = whole.lexically_relative(directory);
    if (plainly.empty() || *plainly.begin() == ".." || plainly == ".") plainly = whole;
    std::string instead = plainly.string();
    while (instead.size() > 1 && instead.back() == '/') instead.pop_back();
    return "history " + named + " is not a plain name: the target service, which copies the "
           "history to the medium, follows no \".\" or \"..\" and no empty part in a name; "
           "write history " + instead + " instead";
  }

  bool MediaSet(const DescriptionLine& line) {
    Options o;
    if (line.words.empty()) return Fail(line, "media-set needs its identifier");
    std::optional<uint32_t> id = ParseNumber(line.words[0], 0xFFFF);
    if (!id || *id == 0) return Fail(line, "a media set's identifier is a number from 1 to 65535");
    if (!ParseOptions(line, 1, {"sequence", "label"}, &o, &error)) return false;
    uint32_t sequence;
    if (!Number(line, o, "sequence", 0x7FFF, *id, &sequence)) return false;
    DbMediaSetRecord record{};
    record.identifier = static_cast<uint16_t>(*id);
    record.sequence = static_cast<int16_t>(sequence);
    DB_SetFieldText(record.label, Text(o, "label").c_str());
    DbTable* table = DB_NewMediaSetTable(db, kMediaSetIdKey);
    DB_ResetTableRecord(table);
    DB_PutMediaSet(table, record);
    Status status = DB_AddMediaSet(table);
    DB_DeleteTable(table);
    return status.ok() || Fail(line, "the media set could not be written");
  }

  // "tsa NAME target NAME": a TSA of targets.conf; "resource NAME: DIR":
  // one of the last TSA's resources.
  bool Tsa(const DescriptionLine& line) {
    Options o;
    if (line.words.empty()) return Fail(line, "tsa needs its name");
    if (!ParseOptions(line, 1, {"target"}, &o, &error)) return false;
    tsas.push_back(TargetsTsa{line.words[0], Text(o, "target"), {}});
    return true;
  }

  bool Resource(const DescriptionLine& line) {
    if (tsas.empty()) return Fail(line, "resource before any tsa");
    if (line.words.size() != 2 || line.words[0].empty() || line.words[0].back() != ':') {
      return Fail(line, "resource takes a name ending in ':' and a directory");
    }
    const std::string host = HostPath(line.words[1]);
    std::string made_error;
    if (!made->MakeDirectories(host, &made_error)) return Fail(line, made_error);
    tsas.back().resources.emplace_back(line.words[0], std::filesystem::canonical(host).string());
    return true;
  }

  // "sample-tree DIR directories N files N max-size N"
  bool SampleTree(const DescriptionLine& line) {
    Options o;
    if (line.words.empty()) return Fail(line, "sample-tree needs its directory");
    if (!ParseOptions(line, 1, {"directories", "files", "max-size"}, &o, &error)) return false;
    uint32_t directories, files, max_size;
    if (!Number(line, o, "directories", 1000, 4, &directories) ||
        !Number(line, o, "files", 10000, 10, &files) ||
        !Number(line, o, "max-size", 1u << 26, 65536, &max_size)) {
      return false;
    }
    // Data to back up, not the installation's: open to reading as a tree
    // made with the common umask is.
    std::string made_error;
    if (!made->MakeDirectories(HostPath(line.words[0]), &made_error, kSampleTreeMode)) {
      return Fail(line, made_error);
    }
    if (MakeSampleTree(HostPath(line.words[0]), directories, files, max_size) < 0) {
      return Fail(line, "the sample tree could not be made");
    }
    return true;
  }

  // "history VOLUME-ID [root-checkpoint N] [root-save N] [root-migrate N]":
  // the volume's history database with its default rules, owned by the
  // volume's full name "[TSA]TS/RESOURCE:"; any root-* age adds a rule "*"
  // at the root of the volume's name space with those ages.
  bool History(const DescriptionLine& line) {
    if (line.words.empty()) return Fail(line, "history takes a volume's identifier");
    Options o;
    if (!ParseOptions(line, 1, {"root-checkpoint", "root-save", "root-migrate"}, &o, &error)) {
      return false;
    }
    uint32_t checkpoint, save, migrate;
    if (!Number(line, o, "root-checkpoint", 0x7FFFFFFF, 0, &checkpoint) ||
        !Number(line, o, "root-save", 0x7FFFFFFF, 0, &save) ||
        !Number(line, o, "root-migrate", 0x7FFFFFFF, 0, &migrate)) {
      return false;
    }
    std::optional<uint32_t> id = ParseNumber(line.words[0], 0x7FFF);
    if (!id) return Fail(line, "a volume's identifier is a number from 1 to 32767");
    DbTable* volumes = DB_NewVolumeTable(db, kVolumeIdKey);
    DbVolumeRecord key{};
    key.identifier = static_cast<int16_t>(*id);
    DB_PutVolume(volumes, key);
    const bool found = DB_FindRecord(volumes, DB_FindKey, nullptr).ok();
    const DbVolumeRecord volume = DB_GetVolume(volumes);
    DB_DeleteTable(volumes);
    if (!found) return Fail(line, "no volume " + line.words[0]);
    DbTable* services = DB_NewTsTable(db, kTsKey);
    DbTsRecord ts{};
    ts.identifier = volume.target_service_id;
    DB_PutTs(services, ts);
    const bool has_service = DB_FindRecord(services, DB_FindKey, nullptr).ok();
    ts = DB_GetTs(services);
    DB_DeleteTable(services);
    if (!has_service) return Fail(line, "the volume's target service is not there");
    char location[sizeof volume.hdb_location + 1] = {};
    std::memcpy(location, volume.hdb_location, sizeof volume.hdb_location);
    if (location[0] == '\0') return Fail(line, "the volume has no history directory");
    char resource[sizeof volume.resource_name + 1] = {};
    std::memcpy(resource, volume.resource_name, sizeof volume.resource_name);
    char tsa[sizeof ts.tsa_name + 1] = {};
    std::memcpy(tsa, ts.tsa_name, sizeof ts.tsa_name);
    char target[sizeof ts.ts_name + 1] = {};
    std::memcpy(target, ts.ts_name, sizeof ts.ts_name);
    std::string owner = std::string("[") + tsa + "]" + target + "/" + resource;
    if (owner.back() != ':') owner += ':';
    RootRule rule;
    rule.name_space = volume.tracking_name_space;
    rule.checkpoint_age = static_cast<int32_t>(checkpoint);
    rule.save_age = static_cast<int32_t>(save);
    rule.migrate_age = static_cast<int32_t>(migrate);
    const bool with_rule = !o.empty();
    return CreateVolumeHistory(location, owner, with_rule ? &rule : nullptr, &error) ||
           Fail(line, error);
  }

  bool Vtl(const DescriptionLine& line) {
    std::vector<std::string> words = {"--dir", directory + "/vtl"};
    words.insert(words.end(), line.words.begin(), line.words.end());
    if (RunVtlCommand(words) == 0) return true;
    return Fail(line, "the virtual tape library's command failed");
  }

  bool Administrators(const DescriptionLine& line) {
    std::vector<std::string> accounts;
    if (!ParseAdministrators(line, &accounts, &error) || !WriteAdministrators(db, accounts, &error)) {
      return Fail(line, error);
    }
    administrators.insert(administrators.end(), accounts.begin(), accounts.end());
    administrators_given = true;
    return true;
  }

  // Without an "administrators" line, the account that runs orvinst.
  bool DefaultAdministrators() {
    if (administrators_given) return true;
    administrators = {DefaultAdministrator()};
    if (!WriteAdministrators(db, administrators, &error)) return false;
    return true;
  }

  bool Apply(const DescriptionLine& line) {
    if (line.keyword == "system") return System(line);
    if (line.keyword == "mail-volume") return MailVolume(line);
    if (line.keyword == "library") return Library(line);
    if (line.keyword == "rotation") return Rotation(line);
    if (line.keyword == "target-service") return TargetService(line);
    if (line.keyword == "volume") return Volume(line);
    if (line.keyword == "device") return Device(line);
    if (line.keyword == "vtl") return Vtl(line);
    if (line.keyword == "media-set") return MediaSet(line);
    if (line.keyword == "tsa") return Tsa(line);
    if (line.keyword == "resource") return Resource(line);
    if (line.keyword == "sample-tree") return SampleTree(line);
    if (line.keyword == "history") return History(line);
    if (line.keyword == "administrators") return Administrators(line);
    if (line.keyword == "resources") return true;  // used before the database exists
    return Fail(line, "unknown keyword \"" + line.keyword + "\"");
  }
};

// The directory of the built message resource file: the description's
// "resources" line, else $ORV_RESOURCE_DIR, else the build's.
std::string ResourceDirectory(const std::vector<DescriptionLine>& lines) {
  for (const DescriptionLine& line : lines) {
    if (line.keyword == "resources" && line.words.size() == 1) return line.words[0];
  }
  if (auto value = platform::GetEnvironment("ORV_RESOURCE_DIR"); value && !value->empty()) {
    return *value;
  }
  return ORV_DEFAULT_RESOURCE_DIR;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "orvinst: %s\n", what.c_str());
  return 1;
}

// Files of the database's extension mean an installation is there.
bool InstallationExists(const std::string& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.path().extension() == kScdExtension) return true;
  }
  return false;
}

// Builds the installation; false with `error` when something failed.
bool Build(const std::string& directory, InstallationDirectory* installation,
           const std::vector<DescriptionLine>& lines, MadePaths* made, std::string* error) {
  if (!installation->Open(directory, error)) return false;
  // The directories of the locks, the attachments and the marks are made
  // now, so that nobody else makes them first.
  for (const char* own : {"locks", kStatusAttachDirectory, "tsa"}) {
    if (!installation->MakeDirectories(own, platform::kOwnDirectoryMode, error)) return false;
  }
  // Read with the databases, as they are: the owner and the group. Nobody
  // else may write them: they name the programs the jobs start.
  const std::string resources = ResourceDirectory(lines);
  for (const char* name : {"KSTRNDX.RSF", "KSTRDAT.RSF"}) {
    if (!installation->CopyIn(resources + "/" + name, name, 0640, error)) return false;
  }

  if (CT_Init(3, 132, 4) != 0) {
    *error = "the record engine did not start";
    return false;
  }
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(path, platform::HostDirectoryToSystem(directory).c_str());
  Status status;
  Builder builder;
  builder.directory = directory;
  builder.made = made;
  bool done = false;
  {
    // The installation's message texts: the default backup rules read
    // theirs, and failures are told with them.
    ToolMessages messages(directory);
    builder.db = DB_NewSystemControlDatabase(path, kScdCurrentVersion, 0, kScdExtension, &status);
    Status created = builder.db != nullptr ? DB_CreateDatabase(builder.db) : Status();
    if (builder.db != nullptr && created.ok()) {
      // The volumes' history databases classify their volume through it.
      DB_SetProcessControlDatabase(builder.db);
      bool has_system = false;
      for (const DescriptionLine& line : lines) has_system = has_system || line.keyword == "system";
      done = has_system || builder.System(DescriptionLine{0, "system", {}});
      builder.NoteRotationTypes(lines);
      for (const DescriptionLine& line : lines) {
        if (!done) break;
        done = builder.Apply(line);
      }
      // Every library has its rotation record: one without a rotation line
      // gets the rotation line's defaults.
      for (const DescriptionLine& line : lines) {
        if (!done) break;
        if (line.keyword != "library" || line.words.empty()) continue;
        const bool has_rotation =
            std::any_of(lines.begin(), lines.end(), [&](const DescriptionLine& other) {
              return other.keyword == "rotation" && !other.words.empty() &&
                     other.words[0] == line.words[0];
            });
        if (!has_rotation) {
          done = builder.Rotation(DescriptionLine{line.number, "rotation", {line.words[0]}});
        }
      }
      done = done && builder.DefaultAdministrators();
      if (!DB_EndUpdate(builder.db).ok()) done = false;
      if (done && !NoteInstallationPlace(directory, &builder.error)) done = false;
      if (done && !builder.tsas.empty() &&
          !WriteTargetsConf(installation, builder.tsas, builder.service_user,
                            builder.service_password, &builder.error)) {
        done = false;
      }
      if (!done) {
        *error = builder.error.empty() ? "the database could not be written" : builder.error;
      }
    } else {
      *error = "the System Control Database could not be created in " + directory +
               (created ? ": " + StatusLine(created.get()) : "");
    }
    DB_SetProcessControlDatabase(nullptr);
    DB_DeleteDatabase(builder.db);
  }
  // What the administration program opens it by: its job queue, part of the
  // installation; then, in the user's own configuration, the names of this
  // computer's network and its entry in the registry of installations. The
  // installation serves the console programs without them: what cannot be
  // written there is told as a warning.
  if (done) {
    const std::string admin_path = AdministrationPath(directory);
    const std::string name = builder.description.empty() ? admin_path : builder.description;
    done = MakeJobQueue(platform::HostDirectoryToSystem(directory), name, error);
    std::string warning;
    if (done && WriteNetworkPlaces(admin_path, builder.administrators, builder.service_user, &warning)) {
      (void)RegisterInstallation(admin_path, name, &warning);
    }
    if (!warning.empty()) {
      std::fprintf(stderr, "orvinst: warning: %s: the administration program will not find this "
                   "installation\n", warning.c_str());
    }
  }
  CT_CloseAll();
  CT_ReleaseTables();
  return done;
}

// The description file's text; false with `error` saying why it cannot be
// used.
bool ReadDescription(const std::string& file, std::string* text, std::string* error) {
  std::error_code fs_error;
  const auto status = std::filesystem::status(file, fs_error);
  if (fs_error) {
    *error = "cannot read " + file + ": " + fs_error.message();
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = "cannot read " + file + ": " +
             (std::filesystem::is_directory(status) ? "it is a directory" : "it is not a file") +
             "; name the description file";
    return false;
  }
  std::FILE* in = std::fopen(file.c_str(), "rbe");
  if (in == nullptr) {
    *error = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0 &&
         text->size() <= kMaxDescriptionSize) {
    text->append(buffer, got);
  }
  const bool failed = std::ferror(in) != 0;
  const int read_error = errno;
  std::fclose(in);
  if (failed) {
    *error = "cannot read " + file + ": " + std::strerror(read_error);
    return false;
  }
  if (text->size() > kMaxDescriptionSize) {
    *error = file + " is larger than " + std::to_string(kMaxDescriptionSize) +
             " bytes: not a description";
    return false;
  }
  return true;
}

int Run(const std::string& given, const std::string& description) {
  std::string text;
  std::string error;
  if (!ReadDescription(description, &text, &error)) return Fail(error);
  std::vector<DescriptionLine> lines;
  if (!ParseDescription(text, &lines, &error)) return Fail(description + ": " + error);
  if (lines.empty()) {
    return Fail(description + " holds no setting: an installation needs at least its " +
                "library, device and volume lines (see orvinst --help)");
  }
  // "{COMPUTER}" in a word stands for this computer's name.
  const std::string computer = platform::ComputerName();
  for (DescriptionLine& line : lines) {
    for (std::string& word : line.words) {
      for (size_t at; (at = word.find("{COMPUTER}")) != std::string::npos;) {
        word.replace(at, 10, computer);
      }
    }
  }
  // The records hold the installation's place: always an absolute one.
  std::error_code fs_error;
  std::filesystem::path absolute = std::filesystem::absolute(given, fs_error).lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();  // "inst/"
  const std::string directory = absolute.string();
  // The programs reach the installation through a drive letter: one that
  // lies on no drive would be written here and looked for elsewhere.
  if (AdministrationPath(directory).empty()) {
    // C: stands for / unless ORV_DRIVES moves it, so this is only met with
    // the variable set.
    return Fail(directory + " lies on no drive of ORV_DRIVES (" +
                platform::GetEnvironment("ORV_DRIVES").value_or("") + "): name a directory below one of its drives, or give ORV_DRIVES a drive "
                "for it; nothing was written");
  }
  if (InstallationExists(directory)) {
    return Fail("an installation exists already in " + directory +
                ": remove that directory to make it anew, or name another one");
  }

  InstallationDirectory installation;
  MadePaths made(&installation);
  if (!Build(directory, &installation, lines, &made, &error)) {
    made.TakeBack();
    return Fail(description + ": " + error + "\norvinst: nothing of the installation was kept: " +
                "mend the description and run orvinst again");
  }
  return 0;
}

}  // namespace
}  // namespace orv::tools

int main(int argc, char** argv) {
  // A damaged file that stops the engine is named before the process ends.
  orv::CT_SetFatalHook(orv::DB_ReportEngineFatal);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(orv::tools::kUsage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      return orv::tools::RefuseCommandLine("orvinst", orv::tools::UnknownOption(argv[i]),
                                           orv::tools::kUsage);
    }
  }
  if (argc != 3) {
    return orv::tools::RefuseCommandLine(
        "orvinst",
        argc < 3 ? "an installation directory and a description file are needed"
                 : "only an installation directory and a description file are taken",
        orv::tools::kUsage);
  }
  return orv::tools::Run(argv[1], argv[2]);
}
