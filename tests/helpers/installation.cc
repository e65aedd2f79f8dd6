/*
 * Builds and inspects database installations for tests, either by running the orvinst tool as a
 * child process or by calling the database layer in this process. In-process work follows one
 * order: start the engine, create or open a database, use tables on it, delete the tables, then
 * the database, then shut the engine down. MakeInstallation shuts down only an engine it started,
 * while the functions built on EngineForOneLook start a fresh one each time.
 * AddTargetServiceVolume starts nothing and works on a database its caller has open, such as
 * inside WithControlDatabase.
 */
#include "tests/helpers/installation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "database/control/media_lib_record.h"
#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/control/ts_record.h"
#include "database/control/volume_record.h"
#include "database/control/volume_name_records.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/status/status_db.h"
#include "engine/ct_engine.h"
#include "foundation/password.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

void InstallWithOrvinst(const std::string& orvinst, const ScratchDir& scratch,
                        const std::string& installation, const std::vector<std::string>& lines,
                        const std::vector<std::string>& env) {
  std::ofstream out(scratch.File("inst.txt"));
  for (const std::string& line : lines) out << line << "\n";
  // The tool reads this file by name, so the lines must be flushed before it starts.
  out.close();
  ChildOptions options;
  options.stdout_file = scratch.File("orvinst.out");
  options.stderr_file = scratch.File("orvinst.err");
  // The user's own configuration (where orvinst registers the installation
  // for the administration program) is the test's.
  options.env = {"XDG_CONFIG_HOME=" + scratch.File("config")};
  options.env.insert(options.env.end(), env.begin(), env.end());
  ChildProcess tool({orvinst, installation, scratch.File("inst.txt")}, options);
  const int code = tool.Wait(60000);
  std::ifstream err(scratch.File("orvinst.err"));
  // ASSERT_EQ returns from this function only; a caller that must stop too checks HasFatalFailure.
  ASSERT_EQ(code, 0) << std::string(std::istreambuf_iterator<char>(err), {});
}

bool CopyResourceFiles(const std::string& host_directory) {
  std::error_code error;
  std::filesystem::create_directories(host_directory, error);
  for (const char* name : {"KSTRNDX.RSF", "KSTRDAT.RSF"}) {
    std::filesystem::copy_file(std::string(ORV_RESOURCE_DIR) + "/" + name,
                               host_directory + "/" + name,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) return false;
  }
  return true;
}

bool MakeInstallation(const std::string& host_directory, const InstallationOptions& options) {
  std::error_code error;
  std::filesystem::create_directories(host_directory, error);
  if (error) return false;
  if (options.resource_files && !CopyResourceFiles(host_directory)) return false;

  // A node size of 0 is taken to mean that no engine runs; only then is one started here and shut
  // down at the end, so a caller's running engine is left alone.
  const bool engine_here = CT_NodeSize() == 0;
  if (engine_here && CT_Init(3, 132, 4) != 0) return false;
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(host_directory).c_str());
  Status status;
  SystemControlDatabase* db =
      DB_NewSystemControlDatabase(directory, kScdCurrentVersion, 0, kScdExtension, &status);
  if (db != nullptr) {
    status = DB_CreateDatabase(db);  // open, inside an update bracket
    if (status.ok()) {
      DbTable* table = OVCLIB_NewSystemTable(db, kScdSingletonKey);
      DB_ResetTableRecord(table);
      DbSystemRecord record{};
      std::strncpy(record.user_name, options.service_user, sizeof(record.user_name) - 1);
      PWD_Scramble(options.service_password, record.password);
      record.max_processes = 1;
      record.max_exceptions = options.max_exceptions;
      record.max_exception_age = options.max_exception_age;
      // Clearing the whole buffer and later setting length to max_length stores a full-length
      // record whose bytes are zero wherever DB_PutSystem writes nothing. The media library and
      // mail volume records below follow the same pattern.
      std::memset(table->record->buffer, 0, table->record->max_length);
      DB_PutSystem(table, record);
      table->record->length = table->record->max_length;
      status = DB_WriteTableRecord(table);
      DB_DeleteTable(table);
      if (status.ok()) {
        // The installation's media library.
        table = DB_NewMediaLibTable(db, kScdTypeCodeKey);
        DB_ResetTableRecord(table);
        DbMediaLibRecord library{};
        std::strncpy(library.library_name, "LIB", sizeof(library.library_name) - 1);
        std::memset(table->record->buffer, 0, table->record->max_length);
        DB_EncodeMediaLib(library, table->record->buffer);
        table->record->length = table->record->max_length;
        status = DB_WriteTableRecord(table);
        DB_DeleteTable(table);
      }
      if (status.ok() && options.mail_volume != nullptr) {
        table = DB_NewMailVolumeTable(db, kScdSingletonKey);
        DB_ResetTableRecord(table);
        std::memset(table->record->buffer, 0, table->record->max_length);
        // The name goes straight into the cleared buffer with no encoder; stopping one byte short
        // leaves a terminating zero.
        std::strncpy(reinterpret_cast<char*>(table->record->buffer), options.mail_volume,
                     table->record->max_length - 1);
        table->record->length = table->record->max_length;
        status = DB_WriteTableRecord(table);
        DB_DeleteTable(table);
      }
      // The update opened by DB_CreateDatabase is ended even after a failed write, and the first
      // failure is the one kept.
      Status ended = DB_EndUpdate(db);
      if (status.ok()) status = std::move(ended);
    }
    DB_DeleteDatabase(db);
  }
  if (engine_here) {
    CT_CloseAll();
    CT_ReleaseTables();
  }
  return status.ok();
}

namespace {

// The engine for one look at an installation's databases.
class EngineForOneLook {
 public:
  // Releasing the tables first drops whatever engine state the process had, so a caller must hold
  // no open database of its own across this object.
  EngineForOneLook() {
    CT_ReleaseTables();
    started_ = CT_Init(3, 132, 4) == 0;
  }
  ~EngineForOneLook() {
    CT_CloseAll();
    CT_ReleaseTables();
  }
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

PathName* SystemDirectoryOf(const std::string& host_directory) {
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(host_directory).c_str());
  return directory;
}

}  // namespace

// Identifier 1 in the service record and target_service_id 1 in the volume record tie the two
// together. The volume is written even if the service failed, and the result needs both. No update
// bracket is opened here.
bool AddTargetServiceVolume(Database* db, const char* server, const char* volume,
                            const char* hdb_location, int32_t tracking_name_space) {
  DbTable* services = DB_NewTsTable(db, kTsKey);
  DbTsRecord ts{};
  ts.identifier = 1;
  DB_SetFieldText(ts.tsa_name, "TSA");
  DB_SetFieldText(ts.ts_name, server);
  ts.use_default_login = 1;
  DB_ResetTableRecord(services);
  DB_PutTs(services, ts);
  const bool service_written = DB_WriteTableRecord(services).ok();
  DB_DeleteTable(services);
  DbTable* volumes = DB_NewVolumeTable(db, kVolumeIdKey);
  DbVolumeRecord v{};
  v.identifier = 1;
  v.sequence = 1;
  v.target_service_id = 1;
  v.resource_is_volume = 1;
  v.tracking_name_space = tracking_name_space;
  DB_SetFieldText(v.resource_name, volume);
  if (hdb_location != nullptr) DB_SetFieldText(v.hdb_location, hdb_location);
  DB_ResetTableRecord(volumes);
  DB_PutVolume(volumes, v);
  const bool volume_written = DB_WriteTableRecord(volumes).ok();
  DB_DeleteTable(volumes);
  return service_written && volume_written;
}

// The pointer given to use is valid only during the call, because the database is closed and
// deleted right after. The result tells only that the database opened; a callback must report its
// own success, as WriteHistoryLocation does through a captured flag.
bool WithControlDatabase(const std::string& host_directory,
                         const std::function<void(SystemControlDatabase*)>& use) {
  EngineForOneLook engine;
  if (!engine.started()) return false;
  Status status;
  SystemControlDatabase* db = DB_NewSystemControlDatabase(
      SystemDirectoryOf(host_directory), kScdCurrentVersion, 0, kScdExtension, &status);
  if (db == nullptr) return false;
  const bool opened = DB_OpenDatabase(db).ok();
  if (opened) {
    use(db);
    Status closed = DB_CloseDatabase(db);
  }
  DB_DeleteDatabase(db);
  return opened;
}

// The lines refer to one another, so change them together: six slots match first-slot 0 to
// last-slot 5, the rotation names library LIB, the library's first-set 100 is the media set's
// number, and volume 1 names service 1.
const std::vector<std::string> kOneDriveBackupInstallation = {
    "system max-processes 1 user backup password secret",
    "library LIB rotation hanoi first-set 100",
    "rotation LIB days 0x7F hour 22 minute 0 operation BF",
    "media-set 100 label \"SET 100\"",
    "target-service 1 tsa TSA ts SRV default-login 1",
    "volume 1 service 1 resource DATA: name-space 2 history history/DATA",
    "vtl create --row 16 --slots 6 --drives 1",
    "vtl insert --slot 0 --kind blank --media-kind 1",
    "device DRIVE0 location D0 adapter 0 id 5 lun 0 loader-id 4 first-slot 0 last-slot 5",
    "tsa TSA target SRV",
    "resource DATA: ../data",
    "history 1 root-checkpoint 0 root-save 0 root-migrate 2147483647",
};

// getline drops each newline and InstallWithOrvinst puts it back. A file that cannot be opened
// gives an empty list.
std::vector<std::string> DefaultInstallationLines() {
  std::ifstream in(std::string(ORV_TEST_SOURCE_DIR) + "/../tools/inst/default-installation.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool WriteHistoryLocation(const std::string& host_directory, const std::string& location) {
  bool written = false;
  WithControlDatabase(host_directory, [&](SystemControlDatabase* scd) {
    // A Status converts to true on failure, so this leaves written false when no update can begin.
    if (DB_BeginUpdate(scd)) return;
    DbTable* volumes = DB_NewVolumeTable(scd, kVolumeIdKey);
    if (!DB_FindRecord(volumes, DB_FirstKey, DB_NextKey)) {
      DbVolumeRecord volume = DB_GetVolume(volumes);
      DB_SetFieldText(volume.hdb_location, location.c_str());
      DB_PutVolume(volumes, volume);
      written = DB_WriteTableRecord(volumes).ok();
    }
    DB_DeleteTable(volumes);
    // DB_EndUpdate stands first so that it runs even when written is false; the other way round,
    // short-circuiting would leave the update open.
    written = DB_EndUpdate(scd).ok() && written;
  });
  return written;
}

bool ForEachStoredStatus(const std::string& host_directory,
                         const std::function<void(const uint8_t* record)>& visit) {
  EngineForOneLook engine;
  if (!engine.started()) return false;
  Status status;
  StatusDatabase* db = DB_NewStatusDatabase(SystemDirectoryOf(host_directory), kStatusDbVersion,
                                            0, kStatusDbExtension, &status);
  if (db == nullptr) return false;
  const bool opened = DB_OpenDatabase(db).ok();
  if (opened) {
    DbTable* table = DB_NewStatusTable(db);
    // The first call goes to the lowest key and later ones step on; a status that is not ok ends
    // the loop, so an empty database gives no visits.
    status = DB_FindRecord(table, DB_FirstKey, DB_NextKey);
    while (!status) {
      // visit gets the table's own buffer, which does not outlive the table, so a visitor copies
      // what it wants to keep.
      visit(table->record->buffer);
      status = DB_FindRecord(table, DB_NextKey, DB_NextKey);
    }
    DB_DeleteTable(table);
    Status closed = DB_CloseDatabase(db);
  }
  DB_DeleteDatabase(db);
  return opened;
}

}  // namespace orv::test
