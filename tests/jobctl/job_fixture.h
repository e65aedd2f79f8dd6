// Fixture for the tests of job loading, preparation and the rotation report:
// a JobController whose application-context part runs over a real
// installation (message resource file, System Control Database, Status
// Database, ORV_LOG), with the Tower of Hanoi library "LIB", its settings,
// one target service "[TSA]SRV" and helpers that write further records.
// Reported statuses go the whole way (Status Database and ORV_LOG) and are
// also collected.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "database/control/job_record.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/media_record.h"
#include "database/control/media_set_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_control_db.h"
#include "database/control/ts_record.h"
#include "database/control/volume_record.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_type.h"
#include "foundation/date_time.h"
#include "foundation/operation_id.h"
#include "foundation/status_routing.h"
#include "jobctl/job_controller.h"
#include "jobctl/job_preparation.h"
#include "jobctl/media_selector.h"
#include "jobctl/rotation_schedule.h"
#include "jobctl/volume_planner.h"
#include "jobctl/work_queues.h"
#include "platform/host_path.h"
#include "runtime/dyn_array.h"
#include "runtime/path.h"
#include "runtime/status_reporter.h"
#include "service/app_context.h"
#include "service/channel_messages.h"
#include "service/job_records.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

// The library's base identifier. A library without sets has both its first and last set fields at
// this value.
inline constexpr uint16_t kLibFirstSet = 100;

// Every chain reported, as its codes (also stored and logged as usual).
inline std::vector<std::vector<StatusCode>> job_reported;
// The router that was in place before the fixture's own. SetUp stores it, CollectAndRoute passes
// chains on to it, and TearDown puts it back.
inline StatusRouter job_next_router = nullptr;

// Copies the codes, outermost first, before handing the chain on, so the collected record does not
// depend on what the next router does with the chain.
inline uint32_t CollectAndRoute(StatusReporter* reporter, StatusObject* chain) {
  std::vector<StatusCode> codes;
  for (StatusObject* s = chain; s != nullptr; s = s->next) codes.push_back(s->code);
  job_reported.push_back(codes);
  return job_next_router(reporter, chain);
}

// SetUp builds the context by hand in place of a running program. Tests then add records between
// Begin and End, fill request_ through Request, and call the job functions on c_.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeInstallation(installation_));
    const std::string program = platform::HostDirectoryToSystem(scratch_.File("jobctl"));
    system_dir_ = platform::HostDirectoryToSystem(installation_);
    AP_Startup(&c_, nullptr, program.c_str(), system_dir_.c_str());
    // Starts at 0, so a test that finds 1 after loading knows that the load set it.
    c_.reporter->display_flag = 0;
    // Set before the next assertions: when opening a database fails, SetUp returns early, and
    // TearDown must still shut the context down.
    started_ = true;
    ASSERT_TRUE(AP_OpenDatabases(&c_).ok());
    ASSERT_TRUE(c_.control_database->ops->open_files(c_.control_database).ok());
    job_reported.clear();
    // Installed only after startup and opening, so job_reported holds nothing from those steps.
    job_next_router = EH_SetStatusRouter(CollectAndRoute);
    // The job functions see the request through this pointer, so changing request_ is enough to
    // present a new request.
    c_.receive_buffer = request_.data();
    c_.work_queues = APBU_NewWorkQueues();
    c_.workers = CL_New(kWorkerListCapacity, kWorkerListBlock);
    c_.operation_id = ORV_NewOperationId();
    c_.operation_id->number = 7;

    // The default records are written in one update. Tests open an update of their own for further
    // records.
    Begin();
    WriteLibrary(Library());
    WriteRotation(Rotation());
    DbBackupRecord backup{};
    DB_SetFieldText(backup.library_name, "LIB");
    // Backup and archive settings are encoded straight into the record buffer, so the filler has
    // to set the record length itself.
    Write(DB_NewBackupTable(Db(), kScdTypeCodeKey), [&](DbTable* t) {
      DB_EncodeBackup(backup, t->record->buffer);
      t->record->length = kBackupRecordLength;
    });
    DbArchiveRecord archive{};
    DB_SetFieldText(archive.library_name, "LIB");
    Write(DB_NewArchiveTable(Db(), kScdTypeCodeKey), [&](DbTable* t) {
      DB_EncodeArchive(archive, t->record->buffer);
      t->record->length = kArchiveRecordLength;
    });
    DbTsRecord ts{};
    // AddVolume refers to this identifier in target_service_id, so the two must stay the same.
    ts.identifier = 1;
    DB_SetFieldText(ts.tsa_name, "TSA");
    DB_SetFieldText(ts.ts_name, "SRV");
    ts.use_default_login = 1;
    Write(DB_NewTsTable(Db(), kTsKey), [&](DbTable* t) { DB_PutTs(t, ts); });
    End();
  }
  // Runs after a failed SetUp as well. The job is released first, while the queues, the databases
  // and the rest of the context still exist. The router is put back before the shutdown.
  void TearDown() override {
    APBU_ReleaseJob(&c_);
    CMD_DeleteJobHeader(c_.job_header);
    CMD_DeleteJobOptions(c_.job_options);
    APBU_DeleteWorkQueues(c_.work_queues);
    CL_Destroy(c_.workers);
    ORV_DeleteOperationId(c_.operation_id);
    if (job_next_router != nullptr) EH_SetStatusRouter(job_next_router);
    if (started_) (void)AP_Shutdown(&c_);
  }

  SystemControlDatabase* Db() { return c_.control_database; }
  // A failed ASSERT here leaves only this helper. The calling test is marked as failed but runs
  // on.
  void Begin() { ASSERT_TRUE(DB_BeginUpdate(Db()).ok()); }
  void End() { ASSERT_TRUE(DB_EndUpdate(Db()).ok()); }

  // Writes one new record (or the one the filler's key finds) and frees the
  // table; inside Begin/End.
  template <class Fill>
  void Write(DbTable* table, Fill fill, bool replace = false) {
    // Clears the buffer up to its maximum length before filling, so bytes the filler does not set
    // are zero and not left from an earlier record.
    auto fresh = [&] {
      DB_ResetTableRecord(table);
      std::memset(table->record->buffer, 0, table->record->max_length);
      fill(table);
    };
    fresh();
    if (replace) {
      // The first fill supplies the key. A successful find loads the stored record, so the filler
      // runs again to put the new values over it. After a failed find the record is built anew,
      // ready to be written as a new one.
      if (DB_FindRecord(table, DB_FindKey, nullptr).ok()) {
        fill(table);
      } else {
        fresh();
      }
    }
    // EXPECT and not ASSERT, so the table is deleted even when the write fails.
    EXPECT_TRUE(DB_WriteTableRecord(table).ok());
    DB_DeleteTable(table);
  }

  // A library that has not rotated yet: no active sets, rotation state 0, and the last set equal
  // to the first.
  static DbMediaLibRecord Library() {
    DbMediaLibRecord lib{};
    DB_SetFieldText(lib.library_name, "LIB");
    lib.rotation_type = kRotationTowerOfHanoi;
    lib.first_media_set = kLibFirstSet;
    lib.last_media_set = kLibFirstSet;
    lib.is_active = 1;
    lib.last_auto_completed = 1;
    return lib;
  }
  // Every day at 20:00, three planned sets, every block a full backup.
  static DbRotationRecord Rotation() {
    DbRotationRecord rot{};
    DB_SetFieldText(rot.library_name, "LIB");
    // All seven weekday bits, Sunday to Saturday.
    rot.rotation_days = 0x7F;
    rot.rotation_hour = 20;
    rot.media_sets_on_site = 32;
    rot.planned_media_sets = 3;
    // Seven days, held in seconds.
    rot.backup_days_kept = 7 * 86400;
    // 0x1106 is the operation that a command file with /OP=BF loads as.
    for (auto& block : rot.operations) block.operation = 0x1106;
    return rot;
  }
  // Replaces the record of the same library, so a test can call it again with changed fields after
  // SetUp has written the default. Needs an open update.
  void WriteLibrary(const DbMediaLibRecord& lib) {
    Write(DB_NewMediaLibTable(Db(), kScdTypeCodeKey), [&](DbTable* t) { DB_PutMediaLib(t, lib); },
          true);
  }
  // Always writes a new record, unlike WriteLibrary.
  void WriteRotation(const DbRotationRecord& rot) {
    Write(DB_NewRotationTable(Db(), kScdTypeCodeKey), [&](DbTable* t) { DB_PutRotation(t, rot); });
  }
  // Reads the record back from the database, so it shows what was stored and not what a controller
  // holds in memory. A missing record marks the test as failed but does not stop it.
  DbMediaLibRecord StoredLibrary() {
    DbTablePtr t(DB_NewMediaLibTable(Db(), kScdTypeCodeKey));
    DbMediaLibRecord key{};
    DB_SetFieldText(key.library_name, "LIB");
    DB_PutMediaLib(t.get(), key);
    EXPECT_TRUE(DB_FindRecord(t.get(), DB_FindKey, nullptr).ok());
    return DB_GetMediaLib(t.get());
  }
  // An active volume of the target service "[TSA]SRV".
  void AddVolume(int16_t id, const char* name) {
    DbVolumeRecord v{};
    v.identifier = id;
    // The identifier serves as the sequence too, so volumes are ordered by the numbers the test
    // gives them.
    v.sequence = id;
    v.target_service_id = 1;
    v.resource_is_volume = 1;
    v.is_resource_active = 1;
    DB_SetFieldText(v.resource_name, name);
    Write(DB_NewVolumeTable(Db(), kVolumeIdKey), [&](DbTable* t) { DB_PutVolume(t, v); });
  }
  // Looks the volume up by identifier alone; the other key record fields stay zero.
  DbVolumeRecord ReadVolume(int16_t id) {
    DbTablePtr t(DB_NewVolumeTable(Db(), kVolumeIdKey));
    DbVolumeRecord key{};
    key.identifier = id;
    DB_PutVolume(t.get(), key);
    EXPECT_TRUE(DB_FindRecord(t.get(), DB_FindKey, nullptr).ok());
    return DB_GetVolume(t.get());
  }
  void AddSet(uint16_t id, int16_t sequence, const char* label, int16_t media_ever) {
    DbMediaSetRecord set{};
    set.identifier = id;
    set.sequence = sequence;
    set.media_ever_in_set = media_ever;
    DB_SetFieldText(set.label, label);
    Write(DB_NewMediaSetTable(Db(), kMediaSetIdKey), [&](DbTable* t) { DB_PutMediaSet(t, set); });
  }
  // Total and free space are equal, so the medium counts as unused. The set is named by identifier
  // and is not checked here.
  void AddMedium(uint16_t id, uint16_t set, const char* label) {
    DbMediaRecord m{};
    m.identifier = id;
    m.media_set_id = set;
    m.total_space = 4e9;
    m.free_space = 4e9;
    DB_SetFieldText(m.label, label);
    DB_SetFieldText(m.prefix, "{SIDNA}");
    Write(DB_NewMediaTable(Db(), kMediaIdKey), [&](DbTable* t) { DB_PutMedia(t, m); });
  }
  // The automatic rotation job, due at `next_time` (written over on each call).
  void SetAutomaticJob(int32_t next_time) {
    // The identifier is fixed at 1, which is what makes a second call find and overwrite the first
    // job.
    DbJobRecord job{};
    job.identifier = 1;
    DB_SetFieldText(job.label, "NIGHTLY");
    job.next_time = static_cast<uint32_t>(next_time);
    job.is_automatic = 1;
    job.state = kJobIdle;
    Write(DB_NewTableOf<DB_InitJobTable>(Db(), kJobIdKey),
          [&](DbTable* t) { DB_PutJob(t, job); }, true);
  }

  // A run request naming the command file.
  void Request(const std::string& host_path, bool unattended = false) {
    // Zeroing first removes the rest of a longer earlier path and leaves a terminator after any
    // path shorter than the field.
    request_.fill(0);
    const std::string path = platform::HostDirectoryToSystem(host_path);
    // Copies at most 1024 bytes, so a longer path is cut and cannot run over the fields behind it.
    std::memcpy(request_.data() + offsetof(RunJobMessage, command_file), path.data(),
                std::min(path.size(), size_t{1024}));
    request_[offsetof(RunJobMessage, unattended)] = unattended ? 1 : 0;
  }
  // Writes a command file of these lines; its host path.
  std::string CommandFile(const std::vector<std::string>& lines) {
    // The counter gives each call its own file (job1.cmd, job2.cmd), so earlier requests in the
    // same test stay valid.
    const std::string path = scratch_.File("job" + std::to_string(++files_) + ".cmd");
    std::ofstream out(path);
    for (const std::string& line : lines) out << line << "\n";
    return path;
  }

  // Must stay ahead of installation_, whose initializer calls it: members are built in the order
  // of declaration and destroyed in reverse.
  ScratchDir scratch_;
  const std::string installation_ = scratch_.File("inst");
  std::string system_dir_;
  // Value-initialized, so its pointers are null until SetUp or a load fills them.
  JobController c_{};
  std::array<uint8_t, kRunRequestBufferSize> request_{};
  bool started_ = false;
  int files_ = 0;
};

// Outermost status first, then its causes. A status without a chain gives an empty list.
inline std::vector<StatusCode> Codes(const Status& status) {
  std::vector<StatusCode> codes;
  for (StatusObject* s = status.get(); s != nullptr; s = s->next) codes.push_back(s->code);
  return codes;
}

}  // namespace orv::test
