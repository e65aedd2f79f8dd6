// orvcheck: checks every database of an installation.
//
//   orvcheck INSTALLATION
//
// INSTALLATION is the installation's host directory. The databases are
// checked one after another: the System Control Database, the Status
// Database and the job queue when the installation has them, and the File
// History Database of every volume the System Control Database records with
// a history directory. Each check walks every file and table of its
// database, repairs what it can and writes a report; orvcheck prints each
// report, then the check's outcome with its statuses (DB-57: nothing found,
// DB-59: repairs made, anything else: the database could not be checked or
// holds what the check cannot correct) and, for such a database, the files
// found damaged. After the databases it looks at who may reach the
// installation's files (tools/check/installation_access.h), in its
// directory and in its places wherever they lie (the lock directory and
// the virtual library's, as ORV_LOCKDIR and ORV_VTL_DIR name them, and the
// volumes' history directories): a file or directory open beyond the mode
// the programs give it is named and given that mode; what another user
// owns, a file with other names and a directory it cannot look into are
// named and left. Outside the installation directory a mode only ever
// loses bits. A volume's history directory, named by a control database
// that the installation's group may write, is checked and mended only
// when the history manager takes it as the jobs do (HM_NewVolumeHistory:
// one judgement for the jobs, maint and orvcheck), and then through the
// directory it judged and holds; any other is named with why and left. Exit code 0
// when every database is clean or was repaired and every mode could be
// mended, 1 otherwise (a database not checked too), 2 for a wrong command
// line.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adminlib/job_queue.h"
#include "adminlib/job_queue_check.h"
#include "database/check/db_check.h"
#include "database/control/control_db_check.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/database.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/engine_fatal.h"
#include "database/core/file_history_db.h"
#include "database/core/process_control_db.h"
#include "database/history/history_db_check.h"
#include "database/status/status_db.h"
#include "database/status/status_db_check.h"
#include "engine/ct_engine.h"
#include "jobctl/default_rules.h"
#include "mover/history_manager.h"
#include "platform/device_lock.h"
#include "platform/host_path.h"
#include "platform/test_failpoint.h"
#include "platform/vtl.h"
#include "runtime/net_location.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "service/database_waits.h"
#include "tools/check/aside_files.h"
#include "tools/check/installation_access.h"
#include "tools/common/command_line.h"
#include "tools/common/installation_lookup.h"
#include "tools/common/tool_messages.h"

namespace orv::tools {
namespace {

// The report travels attached to one status of the outcome.
const StatusObject* ReportCarrier(const Status& outcome) {
  for (StatusObject* s = outcome.get(); s != nullptr; s = s->next) {
    if (s->attached_file != nullptr) return s;
  }
  return nullptr;
}

std::string HostText(const char* system_path) {
  std::string host;
  return platform::ToHostPath(system_path, &host) ? host : std::string(system_path);
}

PathName* SystemDirectory(const std::string& host_directory) {
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(host_directory).c_str());
  return directory;
}

// Whether the report has a line naming a damaged file ("<path> is damaged").
bool NamesADamagedFile(const std::string& report) {
  return report.find(" is damaged") != std::string::npos;
}

// Runs `check`, made on `db` (both null when the database could not be
// made or its directory not used: `outcome` says why, and it is not
// checked), prints its report and outcome and, for a database it found
// damaged, the damaged file the engine met when the report names none and
// what to do. True when the database is clean or was repaired.
bool RunCheck(const std::string& what, Database* db, DbCheck* check, Status outcome) {
  std::printf("== %s\n", what.c_str());
  CT_ClearDamagedFile();
  std::vector<std::string> shortened;
  if (check != nullptr) {
    outcome = DB_OpenCheckReport(check);
    if (!outcome) outcome = DB_RunCheck(check);
    for (int i = 0; db != nullptr && db->files != nullptr && db->files[i] != nullptr; ++i) {
      const int16_t number = DB_FileNumber(db->files[i]);
      if (DB_IsFileShortened(check, number)) shortened.push_back(DB_EngineFileText(db, number));
    }
    DB_DeleteCheck(check);
  }
  std::string report;
  if (const StatusObject* carrier = ReportCarrier(outcome)) {
    // The report's path is in the system's notation.
    std::ifstream file(HostText(PATH_FullText(carrier->attached_file)));
    std::stringstream text;
    text << file.rdbuf();
    report = text.str();
    std::fputs(report.c_str(), stdout);
  }
  const bool sound = outcome && (STATUS_HasCode(outcome.get(), kDbCheckClean) ||
                                 STATUS_HasCode(outcome.get(), kDbCheckRepaired));
  std::printf("-- outcome\n");
  for (StatusObject* s = outcome.get(); s != nullptr; s = s->next) {
    std::printf("%s\n", StatusLine(s).c_str());
  }
  if (!sound && check == nullptr) {
    std::printf("The %s was not checked: the statuses above say why.\n", what.c_str());
  } else if (!sound) {
    const std::string directory =
        db != nullptr && db->directory != nullptr ? HostText(PATH_FullText(db->directory)) : "";
    const std::string engine_named = DB_EngineFileText(db, CT_DamagedFile());
    // A file cut short lost the records past the cut: what the check could
    // not correct is most likely what they held.
    for (const std::string& file : shortened) {
      std::printf("The file %s is damaged: it was cut short, and the records past its end are "
                  "lost.\n",
                  file.c_str());
    }
    const bool named = NamesADamagedFile(report) || !shortened.empty() || !engine_named.empty();
    // Only damage the check found is a reason to put files back: a check
    // that could not run to its end (a lock held, a report not made) says
    // nothing of the database.
    const bool damaged = named || STATUS_HasCode(outcome.get(), kDbCheckFatal);
    if (!NamesADamagedFile(report) && shortened.empty() && !engine_named.empty()) {
      std::printf("The file %s is damaged.\n", engine_named.c_str());
    } else if (!named && damaged) {
      std::printf("The check of %s named no damaged file: the statuses above say what failed "
                  "in %s.\n",
                  what.c_str(), directory.c_str());
    }
    if (damaged) {
      std::printf("The check could not correct the %s of %s: put %s back from a copy, or make "
                  "the installation again with orvinst.\n",
                  what.c_str(), directory.c_str(),
                  named ? "the file it names" : "the database's files there");
    } else {
      std::printf("The check of %s did not run to its end: the statuses above say why; it "
                  "found nothing damaged.\n",
                  what.c_str());
    }
  }
  return sound;
}

struct HistoryDeleter {
  void operator()(FileHistoryDatabase* history) const { DB_DeleteDatabase(history); }
};
using HistoryPtr = std::unique_ptr<FileHistoryDatabase, HistoryDeleter>;

// A volume's history database, or why it could not be made.
struct VolumeHistory {
  uint32_t volume_id = 0;
  std::string owner;      // the volume's full name
  std::string directory;  // its history directory, in the system's notation
  HistoryPtr history;
  Status made;
};

// The history databases of the volumes that have a history directory, made
// as the data mover makes them: the directory, the volume's full name and
// identifier, and the name space of its paths with that name space's case
// rule. A table that cannot be read gives none (its damage is the control
// database's check's to report) and sets *unread.
std::vector<VolumeHistory> RecordedHistories(SystemControlDatabase* scd, bool* unread) {
  std::vector<VolumeHistory> found;
  *unread = true;
  // Damage met here was reported by the control database's check: the
  // volumes read so far are checked, and the process goes on.
  const bool fatal_on_damage = CT_SetFatalOnDamage(false);
  if (DB_OpenDatabase(scd)) {
    CT_SetFatalOnDamage(fatal_on_damage);
    return found;
  }
  Status status;
  // A volume's full name comes from its target service record, found in
  // the process's control database.
  SystemControlDatabase* was = DB_SetProcessControlDatabase(scd);
  DbTable* volumes = DB_NewVolumeTable(scd, kVolumeIdKey);
  for (status = DB_FindRecord(volumes, DB_FirstKey, DB_NextKey); !status;
       status = DB_FindRecord(volumes, DB_NextKey, DB_NextKey)) {
    const DbVolumeRecord volume = DB_GetVolume(volumes);
    if (volume.hdb_location[0] == '\0') continue;
    VolumeHistory made;
    made.volume_id = volume.identifier;
    NetLocation* name = LOC_New();
    DB_GetVolumePath(volumes, name);
    made.owner = name->text;
    LOC_Delete(name);
    PathName* directory = PATH_New(kPathDefaultCapacity);
    char location[sizeof volume.hdb_location + 1] = {};
    std::memcpy(location, volume.hdb_location, sizeof volume.hdb_location);
    PATH_ParseFullName(directory, location);
    made.directory = PATH_FullText(directory);
    PATH_Delete(directory);
    made.history.reset(HM_NewVolumeHistory(volumes, kScdExtension, &made.made));
    if (made.history != nullptr) HM_SetNameSpace(made.history.get(), volume.tracking_name_space);
    found.push_back(std::move(made));
  }
  *unread = !STATUS_HasCode(status.get(), kDbNotFound);
  DB_DeleteTable(volumes);
  DB_SetProcessControlDatabase(was);
  CT_SetFatalOnDamage(fatal_on_damage);
  (void)DB_CloseDatabaseFiles(scd);
  return found;
}

// Whether a file of the database is in its directory, before its check
// runs. Only then is a volume's history directory taken for one of the
// installation's places, whose modes are mended: the control database
// that names it may be written by the installation's group, whose member
// could name any directory of the user's (which would then be given a
// database directory's modes).
bool HoldsItsFiles(const Database* db) {
  std::error_code error;
  for (int i = 0; db->files != nullptr && db->files[i] != nullptr; ++i) {
    char path[1024];
    const std::string file = HostText(DB_FilePathText(db->files[i], path, sizeof(path)));
    if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
      return true;
    }
  }
  return false;
}

// Why the volume's history directory (system notation) cannot be reached,
// as a line; `host` is where it leads, `error` the failure.
std::string Unreachable(const std::string& system, const std::string& owner,
                        const std::string& host, int error) {
  if (host.empty()) {
    return "The history directory " + system + " of " + owner +
           " names no place on this computer: its drive is not one ORV_DRIVES maps (" +
           DrivesSetting() + "). Its history was not checked; run orvcheck with ORV_DRIVES set "
           "as for the jobs.";
  }
  // Not there: without ORV_DRIVES, most often the drive stands for
  // another directory here than for the jobs; with it, the directory is
  // gone, unless the jobs run with other drives.
  const bool absent = error == ENOENT || error == ENOTDIR;
  const char* drives = std::getenv("ORV_DRIVES");
  const bool drives_set = drives != nullptr && *drives != '\0';
  return "The history directory " + system + " of " + owner + " stands for " + host +
         " on this computer (" + DrivesSetting() + "), which cannot be reached: " +
         std::strerror(error) + ". Its history was not checked" +
         (!absent      ? "."
          : drives_set ? "; the jobs miss it too when they run with this ORV_DRIVES: put the "
                         "directory back, or run orvcheck with the jobs' ORV_DRIVES when theirs "
                         "differs."
                       : "; run orvcheck with ORV_DRIVES set as for the jobs.");
}

bool Exists(const std::string& host_directory, const std::vector<const char*>& names) {
  std::error_code error;
  for (const char* name : names) {
    if (std::filesystem::exists(host_directory + "/" + name, error)) return true;
  }
  return false;
}

int Check(const std::string& installation) {
  const std::vector<std::string> missing = MissingInstallation("orvcheck", installation);
  if (!missing.empty()) {
    for (const std::string& line : missing) std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
  std::error_code error;
  ToolMessages messages(installation);
  if (!messages.problem().empty()) {
    std::printf("the message file cannot be read: %s (the report below lacks its lines)\n",
                messages.problem().c_str());
  }
  const std::string absolute = std::filesystem::absolute(installation, error).string();
  bool sound = true;
  std::vector<HistoryPlace> history_directories;

  Status made;
  SystemControlDatabase* scd = DB_NewSystemControlDatabase(
      SystemDirectory(absolute), kScdCurrentVersion, 0, kScdExtension, &made);
  // A database another job or program is updating is waited for, and the
  // wait is said as soon as the first attempt meets it, as a job says it.
  AP_SayDatabaseWaits(scd, kApWaitControlDatabase);
  sound = RunCheck(kScdDisplayName, scd,
                   scd != nullptr ? DB_NewControlDatabaseCheck(scd) : nullptr, std::move(made)) &&
          sound;

  if (Exists(absolute, {"STDT.OVC", "STNX.OVC"})) {
    StatusDatabase* statuses = DB_NewStatusDatabase(SystemDirectory(absolute), kStatusDbVersion,
                                                    0, kStatusDbExtension, &made);
    AP_SayDatabaseWaits(statuses, kApWaitStatusDatabase);
    sound = RunCheck(kStatusDbName, statuses,
                     statuses != nullptr ? DB_NewStatusDatabaseCheck(statuses) : nullptr,
                     std::move(made)) &&
            sound;
    DB_DeleteDatabase(statuses);
  }

  if (Exists(absolute, {"JQDT.OJQ", "JQNX.OJQ", "JQIX.OJQ", "JQTX.OJQ"})) {
    Database* queue = DB_NewJobQueueDatabase(SystemDirectory(absolute), &made);
    sound = RunCheck(std::string(kJobqName) + " Database", queue,
                     queue != nullptr ? JOBQ_NewDatabaseCheck(queue) : nullptr, std::move(made)) &&
            sound;
    DB_DeleteDatabase(queue);
  }

  // Held until the modes are looked at: each history directory is
  // judged once, by the history manager as for the jobs, held open, and its
  // databases checked and its modes mended through what was judged.
  std::vector<VolumeHistory> histories;
  if (scd != nullptr) {
    bool unread = false;
    histories = RecordedHistories(scd, &unread);
    if (unread) {
      std::printf("== %s\nThe volumes' history databases were not all checked: the volume "
                  "records of the %s cannot be read.\n",
                  kHistoryDisplayName, kScdDisplayName);
      sound = false;
    }
    for (VolumeHistory& volume : histories) {
      FileHistoryDatabase* history = volume.history.get();
      const std::string owner = history != nullptr    ? history->owner_name
                                : !volume.owner.empty() ? volume.owner
                                                        : "volume " + std::to_string(volume.volume_id);
      if (history == nullptr && (STATUS_HasCode(volume.made.get(), kHmPlaceRefused) ||
                                 STATUS_HasCode(volume.made.get(), kHmPlaceUnheld))) {
        // A directory that is not there, or one refused as not the user's
        // own place: named with why, and nothing in it is touched.
        std::printf("== %s (%s)\n", kHistoryDisplayName, owner.c_str());
        std::string host;
        struct stat there;
        if (platform::ToHostPath(volume.directory, &host) && ::lstat(host.c_str(), &there) != 0) {
          std::printf("%s\n", Unreachable(volume.directory, owner, host, errno).c_str());
        } else {
          std::printf("-- outcome\n");
          for (StatusObject* s = volume.made.get(); s != nullptr; s = s->next) {
            std::printf("%s\n", StatusLine(s).c_str());
          }
          std::printf("The %s (%s) was not checked, and nothing in %s was changed.\n",
                      kHistoryDisplayName, owner.c_str(), host.c_str());
        }
        sound = false;
        continue;
      }
      std::string host;
      if (history != nullptr && HoldsItsFiles(history) &&
          platform::ToHostPathAsNamed(PATH_FullText(history->directory), &host)) {
        history_directories.push_back(
            {host, platform::HeldDirectoryPath(history->directory_hold)});
      }
      // The check meets the volume's default backup rules as the job
      // controller classifies the volume, which looks it up in the process's
      // control database.
      AP_SayDatabaseWaits(history, kApWaitHistoryDatabase);
      SystemControlDatabase* was = DB_SetProcessControlDatabase(scd);
      sound = RunCheck(std::string(kHistoryDisplayName) + " (" + owner + ")", history,
                       history != nullptr ? DB_NewHistoryDatabaseCheck(scd, history,
                                                                       &SYSRULE_DefaultRules())
                                          : nullptr,
                       std::move(volume.made)) &&
              sound;
      DB_SetProcessControlDatabase(was);
    }
  }
  DB_DeleteDatabase(scd);

  // Last, who may reach the installation's files: silent when nothing is
  // open beyond what the programs make.
  bool mended = true;
  InstallationPlaces places;
  places.histories = history_directories;
  // The lock directory and the virtual library's, wherever the settings
  // the programs run with put them.
  platform::SetDeviceLockBase(absolute);
  platform::VtlSetInstallationDirectory(absolute);
  places.own = {platform::DeviceLockDirectory(), platform::VtlDirectory()};
  // Tests hold the process here, its history directories checked and
  // still held open, to change what their names lead to.
  platform::FailpointPause("orvcheck-histories-checked");
  const std::vector<std::string> access = MendInstallationAccess(absolute, places, &mended);
  if (!access.empty()) {
    std::printf("== Access to the installation's files\n");
    for (const std::string& line : access) std::printf("%s\n", line.c_str());
  }
  sound = NameAsideFiles(absolute) && sound;
  return sound && mended ? 0 : 1;
}

}  // namespace
}  // namespace orv::tools

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: orvcheck INSTALLATION\n"
      "Checks every database of the installation (System Control, Status, job queue and\n"
      "each volume's File History Database), repairs what it can and prints each check's\n"
      "report and outcome; then gives every file and directory of the installation and\n"
      "of its places (ORV_LOCKDIR, ORV_VTL_DIR, the history directories) that other\n"
      "users may reach the mode the programs give it, and names each; what another user\n"
      "owns, or a file with other names, it names and leaves as it is. Outside the\n"
      "installation directory it only takes permission bits away. A history directory\n"
      "is used only when it is the user's own, reached through no link another user\n"
      "could make or change, and closed to all but the user and the installation's\n"
      "group; any other is refused (HM-12) and left as it is.\n"
      "  INSTALLATION  the installation's directory\n"
      "  --help        this text\n"
      "Exit 0 when every database is clean or was repaired, 1 when one cannot be corrected\n"
      "or was not checked, or a mode cannot be mended or was left.\n";
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]).rfind("--", 0) == 0) {
    return orv::tools::RefuseCommandLine("orvcheck", orv::tools::UnknownOption(argv[1]), kUsage);
  }
  if (argc != 2) {
    return orv::tools::RefuseCommandLine(
        "orvcheck", argc < 2 ? "no installation given" : "one installation only", kUsage);
  }
  // A damaged file that stops the engine is named before the process ends.
  orv::CT_SetFatalHook(orv::DB_ReportEngineFatal);
  if (orv::CT_Init(3, 132, 4) != 0) return 1;
  const int code = orv::tools::Check(argv[1]);
  orv::CT_CloseAll();
  orv::CT_ReleaseTables();
  return code;
}
