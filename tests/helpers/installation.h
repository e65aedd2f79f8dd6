// A small installation for tests of the console programs: a directory with
// the message resource file built from tools/rsc/messages.txt and a new
// System Control Database holding its DBSYSTEM record and one media
// library, "LIB".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv {
struct Database;
struct SystemControlDatabase;
}

namespace orv::test {

struct InstallationOptions {
  bool resource_files = true;           // copy KSTRNDX.RSF and KSTRDAT.RSF
  const char* service_user = "backup";  // DBSYSTEM's service account
  const char* service_password = "secret";
  uint16_t max_exceptions = 200;
  uint16_t max_exception_age = 14;
  const char* mail_volume = nullptr;    // a DBMAIL_VOLUME record when given
};

class ScratchDir;

// An orvinst description: a changer with one drive and a blank medium, and this computer's target
// service (its name given as SRV) with the resource DATA: (../data) as the
// volume, whose history is history/DATA.
extern const std::vector<std::string> kOneDriveBackupInstallation;

// The lines of the README's installation description, the one `make run`
// makes (tools/inst/default-installation.txt).
std::vector<std::string> DefaultInstallationLines();

// Makes `installation` with the installation tool `orvinst` from the
// description lines, in the environment `env` (none: this process's); the
// description and the tool's output go to `scratch`. A fatal test failure,
// with the tool's error output, when the tool fails.
void InstallWithOrvinst(const std::string& orvinst, const ScratchDir& scratch,
                        const std::string& installation, const std::vector<std::string>& lines,
                        const std::vector<std::string>& env = {});

// Copies the built message resource file into the host directory.
bool CopyResourceFiles(const std::string& host_directory);

// Makes the host directory (and its parents) an installation; false when a
// step fails. The engine is left as it was found.
bool MakeInstallation(const std::string& host_directory, const InstallationOptions& options = {});

// Opens the System Control Database of the host directory (starting the
// engine for the time) and hands it to `use`; false when it cannot be opened.
bool WithControlDatabase(const std::string& host_directory,
                         const std::function<void(SystemControlDatabase*)>& use);

// Writes `location` (the system's notation) as the history directory of the
// first volume of the installation in the host directory, as a member of
// its group may (the control database is 0660): true when written.
bool WriteHistoryLocation(const std::string& host_directory, const std::string& location);

// Writes target service 1, "[TSA]<server>" with the default login, and its
// volume 1 named `volume` (a whole-volume resource); `hdb_location` (null:
// none) and `tracking_name_space` as given. False when a write fails.
bool AddTargetServiceVolume(Database* db, const char* server, const char* volume,
                            const char* hdb_location = nullptr, int32_t tracking_name_space = 0);

// Calls `visit` with every record of the Status Database of the host
// directory, in key order (chains oldest first, each from its first status
// to its last); false when the database cannot be opened.
bool ForEachStoredStatus(const std::string& host_directory,
                         const std::function<void(const uint8_t* record)>& visit);

}  // namespace orv::test
