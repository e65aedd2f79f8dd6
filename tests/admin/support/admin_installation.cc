/*
 * Builds scratch installations for the administration tests and reaches them through a server and
 * share path. The AdminWorld constructor first sets up the environment, the network and share
 * files, the engine and the installation list. MakeInstallation then lays out the base files,
 * fills the control database through WriteRecords, adds a job queue when asked, and registers the
 * directory under the number that OpenDocument takes. The other methods open and close the
 * databases anew on each call, so a test can read or change what is stored while a document is
 * open.
 */
#include "tests/admin/support/admin_installation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "adminlib/job_queue.h"
#include "adminlib/name_entry.h"
#include "adminlib/record_additions.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/media_set_record.h"
#include "database/control/notify_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/control/volume_name_records.h"
#include "database/core/db_table.h"
#include "database/core/process_control_db.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_type.h"
#include "engine/ct_engine.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/captured_output.h"
#include "tests/helpers/installation.h"

namespace orv::test {

namespace {

// The constructor sets exactly these variables and the destructor unsets them. One added there
// must be added here too, or it stays set for the next test in the process.
constexpr const char* kEnvironment[] = {"ORV_COMPUTERNAME", "ORV_NETWORK_FILE",
                                        "ORV_SERVICE_PORTS", "ORV_PROTOCOLS", "ORV_REGISTRY"};

// Each call allocates a new PathName, which the callers hand to a database constructor and do not
// touch again.
PathName* DirectoryOf(const std::string& system_path) {
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, system_path.c_str());
  return directory;
}

// Opens the installation's System Control Database for `use` inside an
// update bracket when `update`.
bool WithScd(const std::string& system_path, bool update,
             const std::function<void(Database*)>& use) {
  // The result tells whether the database could be made, opened and, for an update, begun and
  // ended. What goes wrong inside `use` does not show in it, so a callback has to report through
  // gtest or a captured variable.
  Status status;
  SystemControlDatabase* scd = DB_NewSystemControlDatabase(
      DirectoryOf(system_path), kScdCurrentVersion, 0, kScdExtension, &status);
  if (scd == nullptr) return false;
  bool ok = DB_OpenDatabase(scd).ok();
  if (ok && update) ok = DB_BeginUpdate(scd).ok();
  if (ok) {
    use(scd);
    // A failed end of the update turns the result false, since the changes cannot then be counted
    // on.
    if (update) ok = DB_EndUpdate(scd).ok();
    (void)DB_CloseDatabase(scd);
  }
  DB_DeleteDatabase(scd);
  return ok;
}

// Writes a working record laid out by `fill` as a new record.
template <class Fill>
void WriteNew(DbTable* table, Fill&& fill) {
  DB_ResetTableRecord(table);
  // The whole buffer is zeroed and the length set to the maximum before `fill` runs. Fields that
  // `fill` leaves alone are therefore zero, and it may still shorten the length, as the mail
  // volume does.
  std::memset(table->record->buffer, 0, table->record->max_length);
  table->record->length = table->record->max_length;
  fill(table);
  Status written = DB_WriteTableRecord(table);
  EXPECT_TRUE(written.ok()) << std::hex << written.code();
}

void AddNotify(Database* db, const std::string& user, uint8_t type, int16_t stored,
               uint16_t send_mask) {
  DbTablePtr table(DB_AllocTable());
  DB_InitNotifyTable(table.get(), db, kScdSingletonKey);
  DbNotifyRecord record{};
  DB_SetFieldText(record.user_name, user.c_str());
  DB_SetFieldText(record.server_name, kAdminServer);
  record.user_type = type;
  record.send_mask = send_mask;
  record.stored_identifier = stored;
  DB_ResetTableRecord(table.get());
  DB_PutNotify(table.get(), record);
  // Identifiers from the first recipient's up go through DB_StoreNotify. Lower ones are fixed
  // entries and are written under exactly the identifier given.
  Status written = stored >= kNotifyFirstRecipientStored ? DB_StoreNotify(table.get())
                                                         : DB_WriteTableRecord(table.get());
  EXPECT_TRUE(written.ok()) << std::hex << written.code() << " " << user;
}

// An ASSERT that fails here returns from this function alone, and the records after it are not
// written. MakeInstallation therefore checks for a fatal failure after the call.
void WriteRecords(Database* db, const AdminInstallationOptions& options,
                  const std::string& account) {
  // DBSYSTEM (made by MakeInstallation): the kept byte and the timeouts.
  DbTablePtr system(OVCLIB_NewSystemTable(db, kScdSingletonKey));
  DB_ResetTableRecord(system.get());
  ASSERT_TRUE(DB_FindRecord(system.get(), DB_FindKey, nullptr).ok());
  // The stored record is read and just these fields are changed, so the rest of what the base
  // installation wrote, such as the service account, stays.
  DbSystemRecord s = DB_GetSystem(system.get());
  s.distribute_new_hdbs = 1;
  s.max_controllers = 2;
  s.backup_timeout = 3600;
  s.restore_timeout = 7200;
  s.utility_timeout = 600;
  DB_PutSystem(system.get(), s);
  ASSERT_TRUE(DB_WriteTableRecord(system.get()).ok());

  // The library "LIB" (made by MakeInstallation) with its rotation state.
  DbTablePtr library(DB_NewMediaLibTable(db, kScdTypeCodeKey));
  DB_ResetTableRecord(library.get());
  DbMediaLibRecord lib{};
  // The name in an otherwise empty record serves as the search key. The find then loads the stored
  // library, which is read again below so that the fields not set here survive the write.
  DB_SetFieldText(lib.library_name, kAdminLibrary);
  DB_PutMediaLib(library.get(), lib);
  ASSERT_TRUE(DB_FindRecord(library.get(), DB_FindKey, nullptr).ok());
  lib = DB_GetMediaLib(library.get());
  lib.rotation_type = options.rotation_type;
  lib.first_media_set = 1;
  // One more than the sets in use, because the library also gets an unused set. With 3 in use, the
  // first set is 1, the last is 4 and 3 are active. The active count is kept in one byte, so the
  // option has to stay below 256.
  lib.last_media_set = static_cast<uint16_t>(options.media_sets_in_use + 1);
  lib.current_media_set = 2;
  lib.active_media_sets = static_cast<uint8_t>(options.media_sets_in_use);
  lib.is_active = 1;
  lib.rotation_state = 5;
  lib.last_rotation_time = kAdminLastRotation;
  lib.time_created = kAdminLibraryCreated;
  DB_PutMediaLib(library.get(), lib);
  ASSERT_TRUE(DB_WriteTableRecord(library.get()).ok());

  DbTablePtr rotation(DB_NewRotationTable(db, kScdTypeCodeKey));
  DB_ResetTableRecord(rotation.get());
  // The defaults depend on the rotation type, so they are laid down first and the library's name
  // is put into the result. In the other order the defaults could overwrite the name.
  DB_DefaultRotation(rotation.get(), options.rotation_type);
  DbRotationRecord r = DB_GetRotation(rotation.get());
  DB_SetFieldText(r.library_name, kAdminLibrary);
  DB_PutRotation(rotation.get(), r);
  // This record does not go through WriteNew, which would have set the length, so it is set here
  // before the write.
  rotation->record->length = kRotationRecordLength;
  ASSERT_TRUE(DB_WriteTableRecord(rotation.get()).ok());

  // The restore, HSM, backup and archive records each carry the library's name, as the rotation
  // record does, which ties the settings to that library.
  DbTablePtr restore(DB_NewRestoreTable(db, kScdTypeCodeKey));
  WriteNew(restore.get(), [](DbTable* t) {
    DbRestoreRecord record{};
    DB_SetFieldText(record.library_name, kAdminLibrary);
    record.use_crc_verification = 1;
    record.overwrite_level = 2;
    DB_EncodeRestore(record, t->record->buffer);
  });
  DbTablePtr hsm(DB_NewHsmTable(db, kScdTypeCodeKey));
  WriteNew(hsm.get(), [](DbTable* t) {
    DbHsmRecord record{};
    DB_SetFieldText(record.library_name, kAdminLibrary);
    record.sleep_time = 60;
    record.monitoring_enabled = 1;
    record.sort_order = 1;
    // The low mark lies under the high one, so the options pages start from values that pass. A
    // test that wants the water marks dialog has to break the pair itself, for instance with 20 as
    // high and 80 as low.
    record.default_low_water_mark = 70;
    record.default_high_water_mark = 90;
    DB_EncodeHsm(record, t->record->buffer);
  });
  DbTablePtr backup(DB_NewBackupTable(db, kScdTypeCodeKey));
  WriteNew(backup.get(), [](DbTable* t) {
    DbBackupRecord record{};
    DB_SetFieldText(record.library_name, kAdminLibrary);
    record.use_compression = 1;
    record.crc_level = 1;
    DB_EncodeBackup(record, t->record->buffer);
  });
  DbTablePtr archive(DB_NewArchiveTable(db, kScdTypeCodeKey));
  WriteNew(archive.get(), [](DbTable* t) {
    DbArchiveRecord record{};
    DB_SetFieldText(record.library_name, kAdminLibrary);
    record.near_line_sets = 1;
    record.near_line_devices = 2;
    record.separate_archives = 1;
    record.archive_copies = 2;
    record.auto_migration_level = 80;
    DB_EncodeArchive(record, t->record->buffer);
  });

  // A null option leaves the record out altogether, which is a different state from a record with
  // an empty name.
  if (options.mail_volume != nullptr) {
    DbTablePtr mail(DB_NewMailVolumeTable(db, kScdSingletonKey));
    WriteNew(mail.get(), [&](DbTable* t) {
      std::strncpy(reinterpret_cast<char*>(t->record->buffer), options.mail_volume,
                   t->record->max_length - 1);
      // The record is as long as its text with the closing zero: a name of 4 characters gives a
      // length of 5.
      t->record->length = static_cast<uint16_t>(std::strlen(options.mail_volume) + 1);
    });
  }

  // Recipients (stored 111 on, in order), the trap record and another
  // system entry.
  if (options.account_is_admin) AddNotify(db, account, kNotifyAdmin, 111, 7);
  for (const std::string& user : options.recipients) {
    // Every operator is passed the same 111. The list's order decides who comes first, and
    // numbering on from there is left to the store call.
    AddNotify(db, user, kNotifyOperator, 111, 4);
  }
  if (options.trap_record) {
    AddNotify(db, kTrapUserName, 0, kNotifyStoredOffset + kNotifySnmpEntry,
              kNotifyNote | kNotifyError);
  }
  if (options.system_entry) AddNotify(db, "SYS", 0, 102, 1);

  // Media sets: those in use of the library, one unused, one of another
  // library.
  DbTablePtr sets(DB_NewMediaSetTable(db, kMediaSetIdKey));
  // All sets share one table, so the working record is reset before each is put in. A set that
  // cannot be added is reported and the next ones are still tried.
  const auto add_set = [&](uint16_t id, int16_t sequence, const std::string& label) {
    DbMediaSetRecord set{};
    set.identifier = id;
    set.sequence = sequence;
    DB_SetFieldText(set.label, label.c_str());
    DB_ResetTableRecord(sets.get());
    DB_PutMediaSet(sets.get(), set);
    Status added = DB_AddMediaSet(sets.get());
    EXPECT_TRUE(added.ok()) << std::hex << added.code();
  };
  uint16_t id = 1;
  // Identifier and sequence rise together from 1. With 2 sets in use, sets 1 and 2 get sequences 1
  // and 2, set 3 is the unused one with sequence 0, and set 4 belongs to the other library.
  for (int i = 0; i < options.media_sets_in_use; ++i, ++id) {
    add_set(id, static_cast<int16_t>(i + 1), std::string(kAdminLibrary) + ":" + std::to_string(id));
  }
  add_set(id, 0, std::string(kAdminLibrary) + ":" + std::to_string(id));
  ++id;
  // This identifier lies one past the library's last_media_set, so the foreign set is outside the
  // library's range.
  add_set(id++, 100, "OTHER:1");

  DbTablePtr names(DB_AllocTable());
  DB_InitNameEntryTable(names.get(), db, kScdSingletonKey);
  for (const std::string& name : options.name_entries) {
    NameEntryRecord entry{};
    entry.kind = kNameEntryAccount;
    // The entry starts as zeros and its last byte is never written, so a longer name is cut but
    // still ends in a zero.
    std::strncpy(entry.name, name.c_str(), sizeof(entry.name) - 1);
    DB_ResetTableRecord(names.get());
    DB_PutNameEntry(names.get(), entry);
    Status stored = DB_StoreNameEntry(names.get());
    EXPECT_TRUE(stored.ok()) << std::hex << stored.code();
  }
}

void MakeJobQueue(const std::string& system_path, const AdminInstallationOptions& options) {
  Status status;
  Database* db = DB_NewJobQueueDatabase(DirectoryOf(system_path), &status);
  ASSERT_NE(db, nullptr);
  // Unlike WithJobQueue, which opens existing files, this path calls no DB_BeginUpdate after
  // creating the database, yet it ends an update below before closing the files.
  ASSERT_TRUE(DB_CreateDatabase(db).ok());
  DbTable* queue = JOBQ_NewQueueTable(db, kJobqQueueKey);
  uint8_t* r = queue->record->buffer;
  // The record is laid out by hand at its offsets. Zeroing it first leaves the fields not stored
  // below at zero, and the numbers are stored low byte first whatever the host's byte order.
  std::memset(r, 0, kJobQueueRecordSize);
  StoreLe16(r, 1);
  std::strncpy(reinterpret_cast<char*>(r + jobq::kQueueName), options.name.c_str(), 127);
  StoreLe16(r + jobq::kQueueState, options.queue_state);
  std::strncpy(reinterpret_cast<char*>(r + jobq::kQueueServer), kAdminServer, 48);
  queue->record->length = kJobQueueRecordSize;
  EXPECT_TRUE(DB_WriteTableRecord(queue).ok());
  // The table was made on this database, so it goes before the database is closed and deleted.
  DB_DeleteTable(queue);
  EXPECT_TRUE(DB_EndUpdate(db).ok());
  EXPECT_TRUE(DB_CloseDatabaseFiles(db).ok());
  DB_DeleteDatabase(db);
}

// Runs `use` over the job queue database of the installation, in an update.
void WithJobQueue(const std::string& system_path, const std::function<void(Database*)>& use) {
  Status status;
  Database* db = DB_NewJobQueueDatabase(DirectoryOf(system_path), &status);
  ASSERT_NE(db, nullptr);
  // The files have to exist already, so the installation must have been made with its job queue
  // option on. A failure here ends the helper before `use` runs.
  ASSERT_TRUE(DB_OpenDatabaseFiles(db).ok());
  ASSERT_TRUE(DB_BeginUpdate(db).ok());
  // Tables that `use` makes must be deleted before it returns, because the database they stand on
  // is closed and deleted right after.
  use(db);
  EXPECT_TRUE(DB_EndUpdate(db).ok());
  EXPECT_TRUE(DB_CloseDatabaseFiles(db).ok());
  DB_DeleteDatabase(db);
}

}  // namespace

// The order matters: the variables and the files they name are in place before the engine starts
// and the installation list is opened.
AdminWorld::AdminWorld() {
  setenv("ORV_COMPUTERNAME", kAdminServer, 1);
  setenv("ORV_PROTOCOLS", "TCP/IP", 1);
  setenv("ORV_SERVICE_PORTS", dir_.File("service-ports").c_str(), 1);
  const std::string network = dir_.File("network.txt");
  // The unnamed stream is closed at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(network) << "langroup " << kAdminDomain << "\n"
                         << "network Kestrali Network\n"
                         << "  domain " << kAdminDomain << "\n"
                         << "    server " << kAdminServer << "\n"
                         << "      type 8\n"
                         << "      user ADMIN\n"
                         << "      user OPERATOR\n"
                         << "      share DATA\n";
  setenv("ORV_NETWORK_FILE", network.c_str(), 1);
  // The server's share of the scratch directory, through which the
  // installations are reached.
  const std::string shares = dir_.File(
      "reg/" + std::string(kAdminServer) +
      "/HKLM/System/CurrentControlSet/Services/LanmanServer/Shares");
  std::filesystem::create_directories(shares);
  // (A share of its own for each world: the system's paths of one test never
  // name another test's files.)
  static int worlds = 0;
  // The counter lives as long as the process, so the first world's share name ends in 1 and the
  // next one's in 2.
  share_ = std::string(kAdminShare) + std::to_string(++worlds);
  std::ofstream(shares + "/" + share_) << "Path="
                                           << platform::HostDirectoryToSystem(dir_.path());
  setenv("ORV_REGISTRY", dir_.File("reg").c_str(), 1);
  // Releases tables an earlier test in this process may have left, so that the engine is set up
  // from the beginning.
  CT_ReleaseTables();
  EXPECT_EQ(CT_Init(3, 132, 4), 0);
  // Not the directory named by ORV_REGISTRY: that one, "reg", holds the server's share, while this
  // one holds the list of installations.
  std::filesystem::create_directories(dir_.File("registry"));
  Status opened =
      list_.OpenRegistry(platform::HostDirectoryToSystem(dir_.File("registry")).c_str());
  EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
  // The cache set gets pointers to the list and the lister, so both must outlive it.
  set_ = std::make_unique<CDatabaseCacheSet>(&list_, &lister_);
}

// The cache set goes first, while the list it points to and the engine are still there. The
// engine's files are closed before its tables are released, and the environment is cleared last.
AdminWorld::~AdminWorld() {
  set_.reset();
  DB_SetProcessControlDatabase(nullptr);
  CT_CloseAll();
  CT_ReleaseTables();
  for (const char* name : kEnvironment) unsetenv(name);
}

// Joins two backslashes, the server, this world's numbered share and the directory. The databases
// are opened and the installation is registered under this form, not under the host's path.
std::string AdminWorld::SystemPath(const std::string& directory) const {
  return std::string("\\\\") + kAdminServer + "\\" + share_ + "\\" + directory;
}

std::string AdminWorld::Account() { return CServerMachine(&lister_).GetAccount(); }

// Returns the registered number, or 0 after adding a test failure, so callers need only test for
// 0.
uint32_t AdminWorld::MakeInstallation(const std::string& directory,
                                      const AdminInstallationOptions& options) {
  InstallationOptions base;
  base.resource_files = false;
  base.service_user = options.service_user;
  base.service_password = options.service_password;
  if (!test::MakeInstallation(dir_.File(directory), base)) {
    ADD_FAILURE() << "installation " << directory;
    return 0;
  }
  const std::string path = SystemPath(directory);
  const std::string account = Account();
  bool written = true;
  if (!WithScd(path, true, [&](Database* db) {
        WriteRecords(db, options, account);
        // WithScd knows nothing of an ASSERT that failed inside WriteRecords, so it is picked up
        // here. The check covers the whole running test: an earlier fatal failure also makes this
        // return 0.
        written = !::testing::Test::HasFatalFailure();
      }) ||
      !written) {
    ADD_FAILURE() << "records of " << directory;
    return 0;
  }
  if (options.job_queue) {
    MakeJobQueue(path, options);
    if (::testing::Test::HasFatalFailure()) return 0;
  }
  uint32_t number = 0;
  Status registered = list_.RegisterInstallation(path.c_str(), options.name.c_str(), &number);
  // A Status used as a condition is true when it holds an error, the opposite of ok().
  if (registered) {
    ADD_FAILURE() << "registering " << directory << ": " << std::hex << registered.code();
    return 0;
  }
  return number;
}

std::unique_ptr<CConfigDocument> AdminWorld::OpenDocument(uint32_t number, Status* status) {
  auto session = std::make_unique<CAdminSession>();
  *status = set_->OpenInstallationSession(number, session.get());
  // Null is returned just when the session could not be opened. If the load fails, the document
  // still comes back with the error in `status`, so a caller has to check the status and not the
  // pointer.
  if (*status) return nullptr;
  auto document = std::make_unique<CConfigDocument>();
  *status = document->LoadConfiguration(session.release(), number);
  return document;
}

std::unique_ptr<CConfigDocument> AdminWorld::OpenNewDocument(const std::string& directory,
                                                             const AdminInstallationOptions& options,
                                                             uint32_t* number) {
  const uint32_t made = MakeInstallation(directory, options);
  // Set before the check, so the caller also gets the 0 of a failed installation.
  if (number != nullptr) *number = made;
  if (made == 0) return nullptr;
  Status status;
  std::unique_ptr<CConfigDocument> document = OpenDocument(made, &status);
  if (status) {
    ADD_FAILURE() << "loading " << directory << ": " << std::hex << status.code();
    return nullptr;
  }
  return document;
}

uint16_t AdminWorld::QueueState(const std::string& directory) {
  JobQueueApi api;
  JOBQ_Init(&api);
  // This value comes back when the queue cannot be opened, together with a test failure.
  uint16_t state = 0xFFFF;
  if (JOBQ_Open(&api, SystemPath(directory).c_str()).ok()) {
    EXPECT_TRUE(JOBQ_GetQueueState(&api, &state).ok());
  } else {
    ADD_FAILURE() << "job queue of " << directory;
  }
  JOBQ_Close(&api);
  return state;
}

// Uses EXPECT rather than ASSERT so that the queue is closed even after a failed step.
void AdminWorld::SetQueueState(const std::string& directory, uint16_t state) {
  JobQueueApi api;
  JOBQ_Init(&api);
  EXPECT_TRUE(JOBQ_Open(&api, SystemPath(directory).c_str()).ok());
  EXPECT_TRUE(JOBQ_SetQueueState(&api, state).ok());
  JOBQ_Close(&api);
}

void AdminWorld::AddJob(const std::string& directory, bool running) {
  // Counts on through all tests of the process, so no two jobs share an identifier, not even in
  // different installations.
  static uint32_t serial = 0;
  ++serial;
  WithJobQueue(SystemPath(directory), [&](Database* db) {
    DbTable* entries = JOBQ_NewEntryTable(db, kJobqIdentifierKey);
    DB_ResetTableRecord(entries);
    uint8_t* r = entries->record->buffer;
    std::memset(r, 0, kJobEntryRecordSize);
    std::memcpy(r + jobq::kName, "Nightly", 7);
    StoreLe32(r + jobq::kStart, kJobqNoStartTime);
    StoreLe16(r + jobq::kState, running ? 6 : 0);
    // The serial doubles as the entry time, so a job added later has the later time.
    StoreLe32(r + jobq::kEntryTime, serial);
    char identifier[32];
    // The serial is padded to 6 digits: job 1 becomes 000001:011596:103000, which is the 20
    // characters copied below. The closing zero is not copied. From serial 1000000 on, the text
    // would be 21 characters and lose its last digit.
    std::snprintf(identifier, sizeof(identifier), "%06u:011596:103000", serial);
    std::memcpy(r + jobq::kIdentifier, identifier, 20);
    StoreLe16(r + jobq::kKind, 1);
    entries->record->length = kJobEntryRecordSize;
    Status written = DB_WriteTableRecord(entries);
    EXPECT_TRUE(written.ok()) << std::hex << written.code();
    DB_DeleteTable(entries);
  });
}

void AdminWorld::RemoveJobs(const std::string& directory) {
  WithJobQueue(SystemPath(directory), [&](Database* db) {
    DbTable* entries = JOBQ_NewEntryTable(db, kJobqIdentifierKey);
    // Each entry is deleted from within the walk, in one update for the whole queue. The queue's
    // own record is in another table and keeps its state.
    Status walked = DB_ForEachRecord(entries, 0, nullptr, [](DbTable* t, uint32_t*) {
      return DB_DeleteTableRecord(t);
    });
    EXPECT_TRUE(walked.ok()) << std::hex << walked.code();
    DB_DeleteTable(entries);
  });
}

std::string DumpWorkingRecord(DbTable* table) {
  // Goes through the table's own method, so one function serves every kind of record.
  return Captured([&](std::FILE* out) { table->methods->dump_record(table, out); });
}

namespace {

// The caller owns the table returned. The notify and name entry tables are allocated first and
// then initialised, where the others have one function for both. There is no default case, so a
// new kind of record gives null until it gets a case here.
DbTable* NewRecordsTable(Database* db, AdminRecords records) {
  DbTable* table = nullptr;
  switch (records) {
    case AdminRecords::kSystem: table = OVCLIB_NewSystemTable(db, kScdSingletonKey); break;
    case AdminRecords::kNotify:
      table = DB_AllocTable();
      DB_InitNotifyTable(table, db, kScdSingletonKey);
      break;
    case AdminRecords::kMediaLib: table = DB_NewMediaLibTable(db, kScdTypeCodeKey); break;
    case AdminRecords::kRotation: table = DB_NewRotationTable(db, kScdTypeCodeKey); break;
    case AdminRecords::kRestore: table = DB_NewRestoreTable(db, kScdTypeCodeKey); break;
    case AdminRecords::kHsm: table = DB_NewHsmTable(db, kScdTypeCodeKey); break;
    case AdminRecords::kBackup: table = DB_NewBackupTable(db, kScdTypeCodeKey); break;
    case AdminRecords::kArchive: table = DB_NewArchiveTable(db, kScdTypeCodeKey); break;
    case AdminRecords::kMailVolume: table = DB_NewMailVolumeTable(db, kScdSingletonKey); break;
    case AdminRecords::kMediaSet: table = DB_NewMediaSetTable(db, kMediaSetIdKey); break;
    case AdminRecords::kNameEntries:
      table = DB_AllocTable();
      DB_InitNameEntryTable(table, db, kScdSingletonKey);
      break;
  }
  return table;
}

}  // namespace

// Hands each stored record to `change` and writes it back within one update, as another program
// would. An open document is not told. A callback that just looks at the record has it rewritten
// unchanged.
void AdminWorld::ChangeEach(const std::string& directory, AdminRecords records,
                            const std::function<void(DbTable*)>& change) {
  const bool changed = WithScd(SystemPath(directory), true, [&](Database* db) {
    DbTablePtr table(NewRecordsTable(db, records));
    Status walked = DB_ForEachRecord(table.get(), 0, nullptr, [&](DbTable* t, uint32_t*) {
      change(t);
      // The write's status goes back to the walk, through which a failed write reaches the check
      // below.
      return DB_WriteTableRecord(t);
    });
    EXPECT_TRUE(walked.ok()) << std::hex << walked.code();
  });
  EXPECT_TRUE(changed) << directory;
}

// Opened without an update, since it just reads. A test can compare two dumps to show that nothing
// was saved.
std::string AdminWorld::Dump(const std::string& directory, AdminRecords records) {
  std::string text;
  const bool opened = WithScd(SystemPath(directory), false, [&](Database* db) {
    DbTablePtr table(NewRecordsTable(db, records));
    if (records == AdminRecords::kSystem || records == AdminRecords::kMailVolume) {
      // Singletons: found by their key.
      DB_ResetTableRecord(table.get());
      if (DB_FindRecord(table.get(), DB_FindKey, nullptr).ok()) {
        text += DumpWorkingRecord(table.get());
      } else {
        // A missing singleton leaves a visible mark, whereas a walked table without records gives
        // an empty text.
        text += "<none>";
      }
      return;
    }
    Status walked = DB_ForEachRecord(table.get(), 0, nullptr, [&](DbTable* t, uint32_t*) {
      text += DumpWorkingRecord(t);
      // Closes each record's text, so that two neighbouring records cannot run together in a
      // comparison.
      text += "\n--";
      return Status();
    });
    EXPECT_TRUE(walked.ok()) << std::hex << walked.code();
  });
  EXPECT_TRUE(opened) << directory;
  return text;
}

}  // namespace orv::test
