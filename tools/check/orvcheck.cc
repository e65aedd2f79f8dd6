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
// named and left. Exit code 0 when every database is clean or was repaired
// and every mode could be mended, 1 otherwise, 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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
#include "platform/vtl.h"
#include "runtime/net_location.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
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
// constructed: `outcome` says why), prints its report and outcome and, for
// a database it cannot correct, the damaged file the engine met when the
// report names none. True when the database is clean or was repaired.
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
  if (!sound) {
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
    if (!NamesADamagedFile(report) && shortened.empty() && !engine_named.empty()) {
      std::printf("The file %s is damaged.\n", engine_named.c_str());
    } else if (!named) {
      std::printf("The check of %s named no damaged file: the statuses above say what failed "
                  "in %s.\n",
                  what.c_str(), directory.c_str());
    }
    std::printf("The check could not correct the %s of %s: put %s back from a copy, or make "
                "the installation again with orvinst.\n",
                what.c_str(), directory.c_str(),
                named ? "the file it names" : "the database's files there");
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
    if (std::filesystem::exists(HostText(DB_FilePathText(db->files[i], path, sizeof(path))), error)) {
      return true;
    }
  }
  return false;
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
  std::vector<std::string> history_directories;

  Status made;
  SystemControlDatabase* scd = DB_NewSystemControlDatabase(
      SystemDirectory(absolute), kScdCurrentVersion, 0, kScdExtension, &made);
  sound = RunCheck(kScdDisplayName, scd,
                   scd != nullptr ? DB_NewControlDatabaseCheck(scd) : nullptr, std::move(made)) &&
          sound;

  if (Exists(absolute, {"STDT.OVC", "STNX.OVC"})) {
    StatusDatabase* statuses = DB_NewStatusDatabase(SystemDirectory(absolute), kStatusDbVersion,
                                                    0, kStatusDbExtension, &made);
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

  if (scd != nullptr) {
    bool unread = false;
    std::vector<VolumeHistory> histories = RecordedHistories(scd, &unread);
    if (unread) {
      std::printf("== %s\nThe volumes' history databases were not all checked: the volume "
                  "records of the %s cannot be read.\n",
                  kHistoryDisplayName, kScdDisplayName);
      sound = false;
    }
    for (VolumeHistory& volume : histories) {
      FileHistoryDatabase* history = volume.history.get();
      if (history != nullptr && history->directory != nullptr && HoldsItsFiles(history)) {
        history_directories.push_back(HostText(PATH_FullText(history->directory)));
      }
      const std::string owner = history != nullptr ? history->owner_name
                                                   : "volume " + std::to_string(volume.volume_id);
      // The check meets the volume's default backup rules as the job
      // controller classifies the volume, which looks it up in the process's
      // control database.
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
      "owns, or a file with other names, it names and leaves as it is.\n"
      "  INSTALLATION  the installation's directory\n"
      "  --help        this text\n"
      "Exit 0 when every database is clean or was repaired, 1 when one cannot be corrected\n"
      "or a mode cannot be mended or was left.\n";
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
