// The media manager's session set-up and drive list against the virtual tape
// library, the bound changer driver and a System Control Database.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "changer/bind/driver_binding.h"
#include "database/control/device_record.h"
#include "database/messages/message_table.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "jobctl/media_prompts.h"
#include "jobctl/media_scheduler_ops.h"
#include "jobctl/media_selector.h"
#include "jobctl/media_session_setup.h"
#include "jobctl/media_candidate.h"
#include "jobctl/media_candidate_list.h"
#include "foundation/operation_codes.h"
#include "runtime/byte_order.h"
#include "service/reporter.h"
#include "media/vtl_setup.h"
#include "tests/changer/changer_fixture.h"
#include "tests/helpers/child_process.h"
#include "tests/database/control/scd_media_fixture.h"
#include "tests/jobctl/media_fixture.h"

namespace orv {
namespace {

// The leading code of a refusal for want of a medium. Tests compare it with status.code(), while
// kMumNoMedium is looked for anywhere in the status with STATUS_HasCode.
constexpr StatusCode kMumNoUsableMedium = MakeStatusCode(kModuleMum, 43);

// Both lists stand outside the fixture because the reporter hooks are lambdas without captures and
// cannot reach its members. SetUp empties them, so no test inherits prompts or unused answers from
// the one before.
std::vector<uint32_t> prompts;
std::vector<uint16_t> answers;

using test::TwoDriveLibrary;

// Joins the changer fixture and the media database to a job controller's media manager, with a
// reporter that records prompts and plays scripted answers. A test first creates the library, then
// writes the device records it wants, then calls NewManager and lastly the function under test, so
// that the session and manager meet a finished installation.
class MediaDrives : public test::ChangerTestOn<test::MediaDbTest> {
 protected:
  // The base comes first because the device table needs its open database. The driver is bound and
  // handed to the media manager before a test can open a session.
  void SetUp() override {
    ChangerTestOn::SetUp();
    messages_ = RSC_NewTable(test::SystemDirectory(ORV_RESOURCE_DIR), "4.0a");
    RSC_SetCurrent(messages_);
    ASSERT_TRUE(ALD_BindDriver(ORV_ALDRV_DIR, kJobControllerOrdinals, &driver_).ok());
    MUM_SetChangerDriver(&driver_);
    devices_ = DB_NewDeviceTable(db_, kDeviceKey);
    reporter_.display_flag = 1;
    reporter_.prompt_flag = 1;
    reporter_.show_prompt_hook = [](StatusObject*, uint32_t prompt) { prompts.push_back(prompt); };
    // Reports a poll as answered at once, so no test waits for an operator. Answers are used up
    // from the front and 0 follows when none are left: {7, 3} yields 7, then 3, then 0 from there
    // on.
    reporter_.poll_answer_hook = [](uint32_t* answered, uint16_t* answer, uint32_t*, uint32_t*) {
      *answered = 1;
      *answer = answers.empty() ? 0 : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
    };
    STATUS_SetReporter(&reporter_);
    prompts.clear();
    answers.clear();
  }
  // Undoes SetUp from the users down to what they use: the manager before its session, the device
  // table before the base closes the database, and the driver pointer cleared before the table
  // behind it is unbound.
  void TearDown() override {
    // A null drive list means NewManager was not called, as in the MediaSelection tests, which
    // work with selector_ and leave manager_ zeroed.
    if (manager_.drives != nullptr) MUM_DestroyManager(&manager_);
    STATUS_SetReporter(nullptr);
    DB_DeleteTable(devices_);
    CloseSession();
    MUM_SetChangerDriver(nullptr);
    ALD_UnbindDriver(&driver_);
    RSC_SetCurrent(nullptr);
    RSC_DeleteTable(messages_);
    ChangerTestOn::TearDown();
  }

  // The session stays with the fixture, which ends it through CloseSession. To call this a second
  // time in one test, destroy the manager and close the session first, or both earlier objects are
  // lost.
  void NewManager() {
    session_ = MD_NewSession();
    MUM_InitManager(&manager_, nullptr, session_, nullptr);
  }
  // Walks the table by kDeviceKey, so the result is in key order whatever order the records were
  // written in; tests rely on this when they compare by index. Returning an empty Status from the
  // callback keeps the walk going.
  std::vector<DbDeviceRecord> Records() {
    std::vector<DbDeviceRecord> records;
    Status walk = DB_ForEachRecord(devices_, 0, nullptr, [&](DbTable* t, uint32_t*) {
      records.push_back(DB_GetDevice(t));
      return Status();
    });
    EXPECT_TRUE(walk.ok());
    return records;
  }
  // Builds a tape drive record without a loader; tests that need the changer fill in the loader
  // fields themselves. One priority serves archive, backup and restore alike, so 0 makes a drive
  // that takes no operation at all.
  static DbDeviceRecord Recorded(const char* name, const char* location, uint8_t id,
                                 uint8_t priority = 1) {
    DbDeviceRecord r{};
    std::strncpy(r.logical_name, name, sizeof r.logical_name);
    // Copies the characters without a terminator, since a location may fill its whole field.
    // Readers therefore have to bound it with strnlen, as the checks on location do.
    std::memcpy(r.location, location, strnlen(location, sizeof r.location));
    r.id = id;
    r.is_sequential = 1;
    r.drive_mapping = kDeviceNoDriveLetter;
    r.archive_priority = r.backup_priority = r.restore_priority = priority;
    r.cleaning_slot = kDeviceNoCleaningSlot;
    return r;
  }
  // The reset makes the write add a new record instead of changing the one the table last stood
  // on. A failed ASSERT here leaves only this helper; the calling test runs on.
  void Record(const DbDeviceRecord& r) {
    DB_ResetTableRecord(devices_);
    DB_PutDevice(devices_, r);
    ASSERT_TRUE(DB_WriteTableRecord(devices_).ok());
  }
  // Returns copies of the drive entries. A change to one reaches the manager only when it is put
  // back with CL_Replace. EXPECT is used because ASSERT cannot leave a function that returns a
  // value.
  std::vector<DriveEntry> Entries() {
    std::vector<DriveEntry> entries(manager_.drives->count);
    for (uint32_t i = 0; i < entries.size(); ++i) {
      EXPECT_TRUE(CL_Get(manager_.drives, i, &entries[i]).ok());
    }
    return entries;
  }

  MessageTable* messages_ = nullptr;
  AldDriverTable driver_;
  DbTable* devices_ = nullptr;
  StatusReporter reporter_{};
  MediaManager manager_{};
  // A member, so that it outlives the test body after being handed to platform::SetClock.
  test::FakeClock clock_;
};

// With no records in the database, attaching has to scan the library and write what it finds. The
// expected names follow the host adapter and the id: adapter 0 with ids 4 and 5 gives DEFAULT_0_4
// and DEFAULT_0_5.
TEST_F(MediaDrives, ANewInstallationGetsOneDefaultRecordPerDrive) {
  CreateLibrary(TwoDriveLibrary());
  NewManager();
  ASSERT_TRUE(MUM_AttachRecordedDevices(&manager_).ok());
  std::vector<DbDeviceRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  const char* names[] = {"DEFAULT_0_4", "DEFAULT_0_5"};
  const char* locations[] = {"DA", "DB"};
  for (size_t i = 0; i < 2; ++i) {
    const DbDeviceRecord& r = records[i];
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(r.logical_name, names[i]);
    EXPECT_EQ(std::string(r.location, strnlen(r.location, 5)), locations[i]);
    EXPECT_EQ(r.host_adapter, 0);
    EXPECT_EQ(r.id, 4 + i);
    EXPECT_EQ(r.lun, 0);
    EXPECT_EQ(r.drive_mapping, kDeviceNoDriveLetter);
    EXPECT_EQ(r.is_sequential, 1);
    EXPECT_EQ(r.archive_priority, 1);
    EXPECT_EQ(r.backup_priority, 1);
    EXPECT_EQ(r.restore_priority, 1);
    EXPECT_EQ(r.has_loader, 1);
    EXPECT_EQ(r.loader_host_adapter, 0);
    EXPECT_EQ(r.loader_id, 6);
    EXPECT_EQ(r.starting_slot, 0);
    // Both ends of the slot range count: 0 to 19 makes the 20 total slots checked below.
    EXPECT_EQ(r.ending_slot, 19);
    EXPECT_EQ(r.cleaning_slot, 0xFFFF);
    EXPECT_EQ(r.total_slots, 20);
    EXPECT_EQ(r.should_reserve, 0);
    EXPECT_EQ(r.is_set_restrict, 0);
    // Reads the raw record at byte 104 to pin the stored layout, not a named field. In
    // little-endian order 0x10000 is the bytes 00 00 01 00, so only byte 106 is set.
    EXPECT_EQ(LoadLe32(reinterpret_cast<const uint8_t*>(&r) + 104), 0x10000u);
  }
  // The session has both drives and the changer once.
  EXPECT_EQ(session_->media_devices->count, 2u);
  // Both records name the same loader, adapter 0 and id 6, so attaching the second drive must find
  // the changer already in the session and not add it again.
  EXPECT_EQ(session_->changers->count, 1u);
}

// The library has two drives but only one is recorded. A count of 1 in both the table and the
// session shows that a single record is enough to suppress the scan.
TEST_F(MediaDrives, WithRecordsPresentNothingIsScannedOrWritten) {
  CreateLibrary(TwoDriveLibrary());
  Record(Recorded("MINE", "DA", 4));
  NewManager();
  ASSERT_TRUE(MUM_AttachRecordedDevices(&manager_).ok());
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(session_->media_devices->count, 1u);  // only the recorded drive
}

// An empty topology leaves the scan with nothing to record. The failure must also leave the table
// empty, so that a later start is still treated as a new installation.
TEST_F(MediaDrives, ALibraryWithoutDevicesGivesMum18) {
  CreateLibrary(platform::VtlTopology{});
  NewManager();
  Status status = MUM_AttachRecordedDevices(&manager_);
  EXPECT_EQ(status.code(), kMumNoMediaDevice);
  EXPECT_TRUE(Records().empty());
}

// ZED is written before ALPHA on purpose: finding ALPHA at index 0 shows that the list follows the
// key and not the order of writing.
TEST_F(MediaDrives, PreparationReservesTheRecordedDrivesInKeyOrder) {
  CreateLibrary(TwoDriveLibrary());
  Record(Recorded("ZED", "DA", 4));
  Record(Recorded("ALPHA", "DB", 5));
  NewManager();
  ASSERT_TRUE(MUM_PrepareDrives(&manager_).ok());
  std::vector<DriveEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(entries[0].logical_name, "ALPHA");
  EXPECT_STREQ(entries[1].logical_name, "ZED");
  for (const DriveEntry& e : entries) {
    ASSERT_NE(e.device, nullptr);
    EXPECT_EQ(e.device->reserved, 1u);
  }
  // Two drives were reserved, so the manager must not take the short cut of a one-drive
  // installation.
  EXPECT_EQ(manager_.single_drive, 0u);
}

// Answer 15 goes on without the drive but keeps its entry, with a null device. The last of the
// three records is asked about with kMumUseOneDrive, as is the lone record in the next test; the
// ones before it use kMumPreparingDrives.
TEST_F(MediaDrives, AbsentDevicesAreAskedAboutWithTheirPromptCodes) {
  CreateLibrary(TwoDriveLibrary());
  Record(Recorded("GONE1", "X1", 9));
  Record(Recorded("GONE2", "X2", 10));
  Record(Recorded("GONE3", "X3", 11));
  NewManager();
  answers = {15, 15, 15};
  Status status = MUM_PrepareDrives(&manager_);
  EXPECT_EQ(prompts, (std::vector<uint32_t>{kMumPreparingDrives, kMumPreparingDrives,
                                            kMumUseOneDrive}));
  // Three entries without a device: nothing could be reserved.
  EXPECT_EQ(status.code(), kMumNoDriveReserved);
  EXPECT_EQ(Entries().size(), 3u);
  for (const DriveEntry& e : Entries()) EXPECT_EQ(e.device, nullptr);
}

// Both endings keep the missing device in the status. Only answer 1 adds the operator's stop, and
// it does so beneath the leading code, hence STATUS_HasCode and not code().
TEST_F(MediaDrives, AnswerOneStopsWithAp6AndOtherAnswersKeepDb5) {
  CreateLibrary(TwoDriveLibrary());
  Record(Recorded("GONE", "X1", 9));
  NewManager();
  answers = {1};
  Status status = MUM_PrepareDrives(&manager_);
  EXPECT_EQ(prompts, std::vector<uint32_t>{kMumUseOneDrive});
  EXPECT_EQ(status.code(), kDbDeviceNotAttached);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kApOperatorStopped));

  // The manager goes before the session it works on. The record stays in the database, so the new
  // manager meets the same absent drive, and clearing the prompts below lets the second run be
  // counted alone.
  MUM_DestroyManager(&manager_);
  CloseSession();
  NewManager();
  answers = {7, 3};  // retry: still absent, asked again, then an answer that ends
  prompts.clear();
  status = MUM_PrepareDrives(&manager_);
  EXPECT_EQ(prompts.size(), 2u);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kDbDeviceNotAttached));
  EXPECT_FALSE(STATUS_HasCode(status.get(), kApOperatorStopped));
}

// Drive A still exists in the changer although it gets no entry. The changer could pick it by
// itself, so preparation has to mark it restricted there: index 0 is DA and index 1 is DB.
TEST_F(MediaDrives, AllPrioritiesZeroKeepTheDriveOutOfTheChangersChoice) {
  CreateLibrary(TwoDriveLibrary());
  DbDeviceRecord a = Recorded("A", "DA", 4, 0);
  a.has_loader = 1;
  a.loader_id = 6;
  a.ending_slot = 19;
  a.total_slots = 20;
  DbDeviceRecord b = Recorded("B", "DB", 5);
  b.has_loader = 1;
  b.loader_id = 6;
  b.ending_slot = 19;
  b.total_slots = 20;
  Record(a);
  Record(b);
  NewManager();
  ASSERT_TRUE(MUM_PrepareDrives(&manager_).ok());
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(manager_.changer_present, 1u);
  // Counts the drives left in the list, not those in the library: two are installed, one remains.
  EXPECT_EQ(manager_.single_drive, 1u);
  Ald* ald = nullptr;
  ASSERT_TRUE(CL_Get(session_->changers, 0, &ald).ok());
  EXPECT_NE(ald->restricted[0], 0u);
  EXPECT_EQ(ald->restricted[1], 0u);
}

// The only drive is marked held, as if a worker had it, and a second preparation must then say so
// instead of reporting that nothing could be reserved. Once the mark is cleared, the same manager
// prepares successfully again.
TEST_F(MediaDrives, HeldAndBusyDrivesGiveMum87AndMum86) {
  CreateLibrary(TwoDriveLibrary());
  Record(Recorded("A", "DA", 4));
  NewManager();
  ASSERT_TRUE(MUM_PrepareDrives(&manager_).ok());
  DriveEntry entry = Entries()[0];
  MD_ReleaseDevice(entry.device);
  entry.held = 1;
  // The entry is a copy, so the held mark takes effect only through this replacement.
  ASSERT_TRUE(CL_Replace(manager_.drives, 0, &entry).ok());
  EXPECT_EQ(MUM_PrepareDrives(&manager_).code(), kMumDrivesHeldByWorkers);
  entry.held = 0;
  ASSERT_TRUE(CL_Replace(manager_.drives, 0, &entry).ok());
  EXPECT_TRUE(MUM_PrepareDrives(&manager_).ok());
}

TEST_F(MediaDrives, ACleaningCartridgeCleansADriveThatAsksAndTheRecordCountsIt) {
  CreateLibrary(TwoDriveLibrary());
  DbDeviceRecord a = Recorded("A", "DA", 4);
  a.has_loader = 1;
  a.loader_id = 6;
  a.ending_slot = 19;
  a.total_slots = 20;
  Record(a);
  // Copying A carries the loader fields over, which puts both drives behind one changer. The
  // copies below include the terminating zero, and the id must differ because it addresses the
  // drive.
  DbDeviceRecord b = a;
  std::memcpy(b.logical_name, "B", 2);
  std::memcpy(b.location, "DB", 3);
  b.id = 5;
  Record(b);
  Insert(16, platform::kVtlCleaning, "", "CLEAN001");
  ASSERT_TRUE(VTL_MarkNeedsCleaning(vtl_, 0, true).ok());
  platform::SetClock(&clock_);  // the cartridge's stay in the drive passes at once
  NewManager();
  reported_.clear();
  ASSERT_TRUE(MUM_PrepareDrives(&manager_).ok());
  ASSERT_FALSE(reported_.empty());
  // The back of the list is the latest status reported, and its front is that status's leading
  // code.
  EXPECT_EQ(reported_.back().front(), kMumDriveCleaned);
  // The local record still holds the old count of 0. It serves only to fill in the key for the
  // search; after the find, DB_GetDevice reads the stored record with the new count.
  DB_ResetTableRecord(devices_);
  DB_PutDevice(devices_, a);
  ASSERT_TRUE(DB_FindRecord(devices_, DB_FindKey, nullptr).ok());
  EXPECT_EQ(DB_GetDevice(devices_).total_cleanings, 1);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The cleaning cartridge runs, but the drive asks again before it is taken
// out: MUM-82 is reported and the preparation goes on.
TEST_F(MediaDrives, ADriveThatStillAsksForCleaningGivesMum82) {
  // No device records are written here, so the preparation has to set the drives up from the
  // library before it can clean one.
  CreateLibrary(TwoDriveLibrary());
  Insert(16, platform::kVtlCleaning, "", "CLEAN001");
  ASSERT_TRUE(VTL_MarkNeedsCleaning(vtl_, 0, true).ok());
  // While the cartridge is in the drive the drive gets dirty again.
  struct DirtyAgain : test::FakeClock {
    std::string library;
    // The wait for the cleaning passes through this sleep, which is the moment the cartridge is in
    // the drive. Marking the drive here makes it ask again by the time the wait is over.
    void SleepMillis(uint32_t milliseconds) override {
      Status marked = VTL_MarkNeedsCleaning(library, 0, true);
      FakeClock::SleepMillis(milliseconds);
    }
  } clock;
  clock.library = vtl_;
  platform::SetClock(&clock);
  NewManager();
  reported_.clear();
  Status status = MUM_PrepareDrives(&manager_);
  // The local clock ends with this test, so the fixture's clock takes over first. This stands
  // ahead of the ASSERT, which may leave the function early.
  platform::SetClock(&clock_);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  bool still_dirty = false;
  // Searches all the reports and not just the last, because the preparation continues after this
  // one and may report more.
  for (const auto& codes : reported_) still_dirty |= codes.front() == kMumDriveStillDirty;
  EXPECT_TRUE(still_dirty);
}

// Two controllers starting together on a new installation: one set of
// default records is written and both go on.
TEST_F(MediaDrives, TwoProcessesSetUpANewInstallationOnce) {
  CreateLibrary(TwoDriveLibrary());
  while (db_->update_count > 0) ASSERT_TRUE(DB_EndUpdate(db_).ok());
  // The update brackets this process had open are closed above, so they do not keep the children
  // from writing. The file made below appears only after both children have started, and so lets
  // them set out together.
  const std::string go = scratch_.File("go");
  test::ChildProcess first({test::TestProgram("media_setup_child"), dir_, go});
  test::ChildProcess second({test::TestProgram("media_setup_child"), dir_, go});
  ASSERT_TRUE(first.started() && second.started());
  std::FILE* file = std::fopen(go.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(first.Wait(30000), 0);
  EXPECT_EQ(second.Wait(30000), 0);
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());  // the fixture ends one bracket
  std::vector<std::string> names;
  for (const DbDeviceRecord& r : Records()) names.push_back(r.logical_name);
  // Two names, not four: the process that comes second must find the first one's records and add
  // none of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"DEFAULT_0_4", "DEFAULT_0_5"}));
}

// Follows the count of usable drives through the scheduler's calls: 2 at first, 1 while A is
// excluded for taking no archives, 2 after clearing, 1 while a worker holds DB, and 2 again after
// the release.
TEST_F(MediaDrives, TheSchedulersDriveOperations) {
  CreateLibrary(TwoDriveLibrary());
  DbDeviceRecord a = Recorded("A", "DA", 4);
  a.archive_priority = 0;  // takes no archives
  Record(a);
  Record(Recorded("B", "DB", 5));
  NewManager();
  ASSERT_TRUE(MUM_PrepareDrives(&manager_).ok());
  EXPECT_TRUE(MUM_HasNonArchiveDrive(&manager_));
  MUM_ExcludeNonArchiveDrives(&manager_);
  EXPECT_EQ(MUM_CountUsableDrives(&manager_), 1u);
  MUM_ClearDriveExclusions(&manager_);
  EXPECT_EQ(MUM_CountUsableDrives(&manager_), 2u);

  // The chosen candidate goes to a worker and holds its drive.
  MediaDevice* db = MD_DeviceByName(session_, "DB");
  // Allocated with new because MUM_TakeChoice takes the candidate away from the manager and leaves
  // chosen null. The identity it hands out belongs to the caller, which is why the test deletes
  // it.
  manager_.chosen = new MediaCandidate{};
  manager_.chosen->drive = db;
  std::strcpy(manager_.chosen->drive_name, "DB");
  std::memcpy(manager_.chosen->identity.tag, kTagBlankLabel, 7);
  manager_.chosen->flags = kCandBlankLabel;
  MediaDevice* drive = nullptr;
  MediaIdentity* identity = nullptr;
  uint32_t blank = 0;
  char name[kTakeDriveNameSize];
  ASSERT_TRUE(MUM_TakeChoice(&manager_, &drive, &identity, &blank, name));
  EXPECT_EQ(drive, db);
  EXPECT_STREQ(identity->tag, kTagBlankLabel);
  EXPECT_EQ(blank, 1u);
  EXPECT_STREQ(name, "DB");
  EXPECT_EQ(manager_.chosen, nullptr);
  delete identity;
  DriveEntry entry{};
  ASSERT_TRUE(MUM_FindDriveEntry(&manager_, db, &entry));
  EXPECT_EQ(entry.held, 1);
  EXPECT_EQ(MUM_CountUsableDrives(&manager_), 1u);
  MUM_ReleaseDrive(&manager_, db);
  EXPECT_EQ(MUM_CountUsableDrives(&manager_), 2u);
}

// Drive A has backup priority 2 and is refused even for the empty medium that B accepts. SAVES is
// refused in B because of its save_space. An unknown medium or drive name simply gives false.
TEST_F(MediaDrives, AMediumIsAvailableForABackupOnlyInAFirstPriorityDrive) {
  CreateLibrary(TwoDriveLibrary());
  DbDeviceRecord a = Recorded("A", "DA", 4);
  a.backup_priority = 2;
  Record(a);
  Record(Recorded("B", "DB", 5));
  AddArchive("LIB", 1);  // separate archives: no mixed usage
  DbMediaRecord saves = Medium(1, "SAVES");
  saves.save_space = 1e6;
  ASSERT_TRUE(AddMedium(saves).ok());
  ASSERT_TRUE(AddMedium(Medium(2, "EMPTY")).ok());
  NewManager();
  ASSERT_TRUE(MUM_PrepareDrives(&manager_).ok());
  MediaIdentity empty{}, full{}, unknown{};
  std::strcpy(empty.name, "EMPTY");
  std::strcpy(full.name, "SAVES");
  std::strcpy(unknown.name, "NONE");
  EXPECT_TRUE(MUM_MediaAvailableForItem(&manager_, empty, "B"));
  EXPECT_FALSE(MUM_MediaAvailableForItem(&manager_, empty, "A"));
  EXPECT_FALSE(MUM_MediaAvailableForItem(&manager_, full, "B"));
  EXPECT_FALSE(MUM_MediaAvailableForItem(&manager_, unknown, "B"));
  EXPECT_FALSE(MUM_MediaAvailableForItem(&manager_, empty, "C"));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST_F(MediaDrives, ADriveHeldByAnotherProcessGivesMum86) {
  CreateLibrary(TwoDriveLibrary());
  Record(Recorded("A", "DA", 4));
  const std::string marker = scratch_.File("held");
  test::ChildProcess child({test::TestProgram("device_lock_child"), "DA", marker});
  ASSERT_TRUE(child.started());
  struct stat st;
  // The marker file tells that the child has its reservation. The loop looks every 5 ms, up to
  // 12000 times, which is 60 seconds; the ASSERT after it tells a timeout from success.
  for (int i = 0; i < 12000 && ::stat(marker.c_str(), &st) != 0; ++i) ::usleep(5000);  // a minute
  ASSERT_EQ(::stat(marker.c_str(), &st), 0) << "the child did not reserve the drive";
  NewManager();
  EXPECT_EQ(MUM_PrepareDrives(&manager_).code(), kMumNoDriveReserved);
  child.Signal(SIGKILL);
  // A child ended by a signal is reported as 128 plus the signal number, so 137 for SIGKILL where
  // that is 9. Waiting for its end matters: the reservation goes with the process, and the next
  // preparation depends on that.
  EXPECT_EQ(child.Wait(5000), 128 + SIGKILL);
  EXPECT_TRUE(MUM_PrepareDrives(&manager_).ok());  // a later attempt gets it
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Tests of choosing a medium. They use selector_ in place of manager_, on a library with two
// drives and one archive, and start without device records, so the drives come from the scan
// unless a test writes its own.
class MediaSelection : public MediaDrives {
 protected:
  void SetUp() override {
    MediaDrives::SetUp();
    CreateLibrary(TwoDriveLibrary());
    AddArchive("LIB", 0);
    session_ = MD_NewSession();
    selector_ = MUM_NewMediaSelector(session_, nullptr, nullptr, true);
  }
  void TearDown() override {
    // The selector works on the session that the base TearDown closes, so it has to go first.
    MUM_DeleteMediaManager(selector_);
    MediaDrives::TearDown();
  }
  MediaManager* selector_ = nullptr;
};

// The label in the slot is the tag {SIDNA} followed by the name, and the record holds the name
// alone. The two must be matched before the changer moves the medium.
TEST_F(MediaSelection, AKnownMediumInASlotIsLoadedAndChosen) {
  uint32_t medium = Insert(20, platform::kVtlFormatted, "{SIDNA}MONDAY", "MON001");
  StoreLabel(20, 1, "{SIDNA}MONDAY", platform::kVtlLabelStored);
  DbMediaRecord monday = Medium(1, "MONDAY");
  monday.free_space = 32e6;
  monday.total_space = 64e6;
  ASSERT_TRUE(AddMedium(monday).ok());
  Status status = MUM_PrepareFor(selector_, 4358);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  ASSERT_NE(selector_->chosen, nullptr);
  EXPECT_STREQ(selector_->chosen->identity.name, "MONDAY");
  ASSERT_NE(selector_->chosen->drive, nullptr);
  EXPECT_EQ(MediumAt(20), 0u);  // the changer moved it into the drive
  EXPECT_NE(medium, 0u);
  // Making the choice empties the list and puts the index back to -1. The chosen candidate stands
  // by itself and does not depend on a place in the list.
  EXPECT_EQ(selector_->candidates->count, 0u);
  EXPECT_EQ(selector_->chosen_index, -1);
}

TEST_F(MediaSelection, UnattendedWithoutAMediumGivesMum84) {
  answers = {0};  // no medium can be had
  Status status = MUM_PrepareFor(selector_, 4358);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kMumNoMedium)) << std::hex << status.code();
  EXPECT_EQ(selector_->chosen, nullptr);
}

// The operation is refused as the leading code, without an answer being scripted for a prompt.
TEST_F(MediaSelection, AnOperationNoDriveServesGivesMum89) {
  Status status = MUM_PrepareFor(selector_, 0x1000);
  EXPECT_EQ(status.code(), kMumNoDriveForOperation);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Joins tag and name in list order, so a blank without a name appears as just "{SIDBL}".
std::vector<std::string> Names(MediaManager* manager) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < manager->candidates->count; ++i) {
    MediaCandidate c{};
    EXPECT_TRUE(CL_Get(manager->candidates, i, &c).ok());
    names.push_back(std::string(c.identity.tag) + c.identity.name);
  }
  return names;
}

// A job that names its drive lists only that one; a medium found in the
// changer's other drive names that drive by its device record.
TEST_F(MediaSelection, AMediumInAnUnlistedDriveNamesItByItsDeviceRecord) {
  DbDeviceRecord a = Recorded("TAPE DRIVE A", "DA", 4);
  DbDeviceRecord b = Recorded("B", "DB", 5);
  for (DbDeviceRecord* r : {&a, &b}) {
    r->has_loader = 1;
    r->loader_id = 6;
    r->ending_slot = 19;
    r->total_slots = 20;
    Record(*r);
  }
  // A table of its own, because the selector deletes the one it is given while TearDown deletes
  // devices_. The find leaves it standing on B, which is the drive the job names.
  DbTable* job_drive = DB_NewDeviceTable(db_, kDeviceKey);
  DB_PutDevice(job_drive, b);
  ASSERT_TRUE(DB_FindRecord(job_drive, DB_FindKey, nullptr).ok());
  selector_->device = job_drive;  // the selector deletes it
  Insert(1, platform::kVtlFormatted, "{SIDNA}OTHER", "");  // the drive element of DA
  StoreLabel(1, 1, "{SIDNA}OTHER", platform::kVtlLabelStored);
  // MUM_PrepareFor takes the operation as an argument. A test that runs the steps one by one has
  // to set it here before the drives are prepared.
  selector_->operation_override = 4358;
  ASSERT_TRUE(MUM_PrepareDrives(selector_).ok());
  ASSERT_EQ(selector_->drives->count, 1u);  // DB only
  ASSERT_TRUE(MUM_BuildRotationCandidates(selector_).ok());
  ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
  bool found = false;
  for (uint32_t i = 0; i < selector_->candidates->count; ++i) {
    MediaCandidate m{};
    ASSERT_TRUE(CL_Get(selector_->candidates, i, &m).ok());
    if (std::strcmp(m.identity.name, "OTHER") != 0) continue;
    found = true;
    ASSERT_NE(m.drive, nullptr);
    // The drive has no entry in the job's list, so the name can come only from its device record.
    // It is read with a bound because it may fill the field.
    EXPECT_EQ(std::string(m.drive_name, strnlen(m.drive_name, sizeof m.drive_name)),
              "TAPE DRIVE A");
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(Names(selector_));
}

TEST_F(MediaSelection, RefreshFindsSlotMediaLabelsThemFromBarCodesAndForgetsTakenOnes) {
  Insert(20, platform::kVtlFormatted, "{SIDNA}MONDAY", "MON001");  // no label stored
  Insert(21, platform::kVtlFormatted, "{SIDNA}OTHER", "");
  StoreLabel(21, 1, "{SIDNA}OTHER", platform::kVtlLabelStored);
  DbMediaRecord monday = Medium(1, "MONDAY");
  std::memcpy(monday.bar_code, "MON001", 6);
  monday.free_space = 32e6;
  ASSERT_TRUE(AddMedium(monday).ok());
  selector_->operation_override = 4358;
  // The three steps build on each other: the drives first, then the candidates known from the
  // records, then the refresh, which matches these with what lies in the library and appends media
  // it finds besides.
  ASSERT_TRUE(MUM_PrepareDrives(selector_).ok());
  ASSERT_TRUE(MUM_BuildRotationCandidates(selector_).ok());
  ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
  // MONDAY took its label from the bar code and matched its record; OTHER
  // is a found medium the job did not ask for.
  EXPECT_EQ(Names(selector_), (std::vector<std::string>{"{SIDNA}MONDAY", "{SIDBL}",
                                                        "{SIDNA}OTHER"}));
  MediaCandidate c{};
  ASSERT_TRUE(CL_Get(selector_->candidates, 2, &c).ok());
  // OTHER stays in the list but is flagged so that it is not chosen. It was inserted without a bar
  // code, so its slot text is empty, while MONDAY shows MON001.
  EXPECT_EQ(c.flags & kCandNotCandidate, kCandNotCandidate);
  EXPECT_STREQ(c.slot_text, "");
  ASSERT_TRUE(CL_Get(selector_->candidates, 0, &c).ok());
  EXPECT_STREQ(c.slot_text, "MON001");
  EXPECT_NE(c.changer, nullptr);

  // OTHER was listed only because it was found in the slot, so the next refresh drops it. MONDAY,
  // which has a record, and the blank entry stay.
  uint32_t taken = 0;
  ASSERT_TRUE(VTL_TakeOut(vtl_, VtlPlace{0, 21, -1}, &taken).ok());
  ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
  EXPECT_EQ(Names(selector_), (std::vector<std::string>{"{SIDNA}MONDAY", "{SIDBL}"}));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A medium the job did not list takes the job's operation like every other
// candidate: the drive check about it names that operation, whatever it is.
TEST_F(MediaSelection, AFoundMediumTakesTheJobsOperationAndTheDriveCheckNamesIt) {
  Insert(21, platform::kVtlFormatted, "{SIDNA}OTHER", "");
  StoreLabel(21, 1, "{SIDNA}OTHER", platform::kVtlLabelStored);
  for (uint16_t operation : {kOpBackupFull, kOpBackupIncremental, kOpArchiveAll,
                             kOpArchiveList}) {
    SCOPED_TRACE(operation);
    // A fresh selector for each operation, since the end of the loop body sets the drive
    // priorities to 0 and the next round must not start with them.
    MUM_DeleteMediaManager(selector_);
    selector_ = MUM_NewMediaSelector(session_, nullptr, nullptr, true);
    selector_->operation_override = operation;
    ASSERT_TRUE(MUM_PrepareDrives(selector_).ok());
    ASSERT_TRUE(MUM_BuildRotationCandidates(selector_).ok());
    ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
    // Starts out empty, so the ASSERT after the loop fails if OTHER was not listed.
    MediaCandidate other{};
    for (uint32_t i = 0; i < selector_->candidates->count; ++i) {
      MediaCandidate c{};
      ASSERT_TRUE(CL_Get(selector_->candidates, i, &c).ok());
      EXPECT_EQ(c.operation, operation) << c.identity.tag << c.identity.name;
      if (std::strcmp(c.identity.name, "OTHER") == 0) other = c;
    }
    ASSERT_STREQ(other.identity.name, "OTHER");
    EXPECT_TRUE(MUM_CheckDrivesFor(selector_, other).ok());
    // Drives that serve none of the job's operations.
    for (uint32_t i = 0; i < selector_->drives->count; ++i) {
      DriveEntry entry{};
      ASSERT_TRUE(CL_Get(selector_->drives, i, &entry).ok());
      // With the three priorities at 0 the drive serves nothing, so the same check that passed
      // above must now fail and carry the operation's name as its one argument.
      entry.archive_priority = entry.backup_priority = entry.restore_priority = 0;
      ASSERT_TRUE(CL_Replace(selector_->drives, i, &entry).ok());
    }
    Status status = MUM_CheckDrivesFor(selector_, other);
    ASSERT_EQ(status.code(), kMumNoDriveForOperation);
    ASSERT_EQ(status->argument_count, 1u);
    EXPECT_EQ(std::string(status->arguments[0].text), OPCODE_Name(operation));
  }
}

// An unattended job refused for want of a medium (the library has none it
// may write) says so first, whether or not another process holds a drive:
// a held drive is not what it lacks.
TEST_F(MediaSelection, ARefusalForWantOfAMediumLeadsWithItWhetherOrNotADriveIsHeld) {
  // The same refusal is expected in both rounds. The free round shows the plain answer; the held
  // round shows that another process's reservation neither replaces it nor adds the busy code.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held);
    const std::string marker = scratch_.File(held ? "held" : "unused");
    std::unique_ptr<test::ChildProcess> child;
    if (held) {
      child = std::make_unique<test::ChildProcess>(
          std::vector<std::string>{test::TestProgram("device_lock_child"), "DA", marker});
      ASSERT_TRUE(child->started());
      struct stat st;
      for (int i = 0; i < 12000 && ::stat(marker.c_str(), &st) != 0; ++i) ::usleep(5000);
      ASSERT_EQ(::stat(marker.c_str(), &st), 0) << "the child did not reserve the drive";
    }
    MUM_DeleteMediaManager(selector_);
    selector_ = MUM_NewMediaSelector(session_, nullptr, nullptr, true);
    // Scripted anew because the previous round may have used its answer up.
    answers = {0};  // no medium can be had
    Status status = MUM_PrepareFor(selector_, kOpBackupFull);
    EXPECT_TRUE(STATUS_HasCode(status.get(), kMumNoMedium)) << std::hex << status.code();
    EXPECT_EQ(status.code(), kMumNoUsableMedium) << std::hex << status.code();
    EXPECT_FALSE(STATUS_HasCode(status.get(), kMumDrivesBusyElsewhere));
    if (child != nullptr) {
      child->Signal(SIGKILL);
      EXPECT_EQ(child->Wait(5000), 128 + SIGKILL);
    }
  }
}

// A drive that another process held while the drives were prepared and
// lets go before the job is refused (as a job does a moment before its
// worker takes the drive): the job lacks a medium, not a drive, and says
// that first.
TEST_F(MediaSelection, ADriveHeldWhileTheDrivesWerePreparedIsBusyAtTheRefusal) {
  const std::string marker = scratch_.File("held");
  auto child = std::make_unique<test::ChildProcess>(
      std::vector<std::string>{test::TestProgram("device_lock_child"), "DA", marker});
  ASSERT_TRUE(child->started());
  struct stat st;
  for (int i = 0; i < 12000 && ::stat(marker.c_str(), &st) != 0; ++i) ::usleep(5000);
  ASSERT_EQ(::stat(marker.c_str(), &st), 0) << "the child did not reserve the drive";
  selector_->operation_override = kOpBackupFull;
  ASSERT_TRUE(MUM_PrepareDrives(selector_).ok());
  ASSERT_TRUE(MUM_BuildRotationCandidates(selector_).ok());
  ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
  // The drive is freed after the preparation has seen it as taken and before the operator is
  // asked. The steps are called singly for this reason: MUM_PrepareFor would leave no room between
  // them.
  child->Signal(SIGKILL);
  EXPECT_EQ(child->Wait(5000), 128 + SIGKILL);
  answers = {0};  // no medium can be had
  uint32_t state = 0;
  Status status = MUM_AskForMedium(selector_, &state);
  EXPECT_EQ(status.code(), kMumNoUsableMedium) << std::hex << status.code();
  EXPECT_TRUE(STATUS_HasCode(status.get(), kMumNoMedium));
  EXPECT_FALSE(STATUS_HasCode(status.get(), kMumDrivesBusyElsewhere));
}

// A job whose operation no recorded drive serves is refused with MUM-89
// naming the operation (by the drive preparation itself when no drive has
// an entry), instead of waiting for a drive (MUM-86) that can never come.
TEST_F(MediaSelection, NoDriveForTheJobsOperationIsRefusedAtOnceNamingIt) {
  struct Case {
    const char* what;
    uint8_t a_backup, a_restore, b_backup;
    bool refused;
  };
  // In the first row no drive gets an entry; in the second A has one, for restores, but still
  // cannot take a backup. The third has a drive for the job and may fail only for other reasons,
  // so just the one code is compared.
  const Case cases[] = {
      {"every priority 0", 0, 0, 0, true},
      {"a drive for restores only", 0, 1, 0, true},
      {"one drive for backups", 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbDeviceRecord a = Recorded("A", "DA", 4, 0);
    DbDeviceRecord b = Recorded("B", "DB", 5, 0);
    a.backup_priority = c.a_backup;
    a.restore_priority = c.a_restore;
    b.backup_priority = c.b_backup;
    for (const DbDeviceRecord& r : {a, b}) {
      // The record of that name written anew, or first made.
      DB_ResetTableRecord(devices_);
      // Fills in the key for the search. The record is put a second time below because a
      // successful find loads the stored values over it, and after a failed one the reset clears
      // it.
      DB_PutDevice(devices_, r);
      const bool known = DB_FindRecord(devices_, DB_FindKey, nullptr).ok();
      if (!known) DB_ResetTableRecord(devices_);
      DB_PutDevice(devices_, r);
      ASSERT_TRUE(DB_WriteTableRecord(devices_).ok());
    }
    // The drive list belongs to the selector, so a new one is needed for the changed records to
    // count.
    MUM_DeleteMediaManager(selector_);
    selector_ = MUM_NewMediaSelector(session_, nullptr, nullptr, true);
    answers = {0};  // no medium can be had
    Status status = MUM_PrepareFor(selector_, kOpBackupFull);
    EXPECT_EQ(status.code() == kMumNoDriveForOperation, c.refused) << std::hex << status.code();
    EXPECT_NE(status.code(), kMumNoDriveReserved);
    if (status.code() == kMumNoDriveForOperation) {
      ASSERT_EQ(status->argument_count, 1u);
      EXPECT_EQ(std::string(status->arguments[0].text), OPCODE_Name(kOpBackupFull));
    }
  }
}

// A medium on which a worker of the job left work for another medium is not
// chosen again in that job, whether its record then shows room left (the
// worker's reckoning found none for what is left) or none, and even when its
// total space is not known (which alone leaves it a remark the operator may
// accept). A medium no worker left work on keeps only its remarks; a
// blank's identity, which stands for any blank, is not remembered.
TEST_F(MediaSelection, AMediumFoundFullInTheJobIsNotChosenAgain) {
  // The total space is 0, meaning not known, in all three records. MONDAY and WEDNESDAY also have
  // the same free space, so any difference between them later comes from what the selector
  // remembers.
  DbMediaRecord monday = Medium(1, "MONDAY");
  monday.free_space = 32e6;
  monday.total_space = 0;
  ASSERT_TRUE(AddMedium(monday).ok());
  DbMediaRecord tuesday = Medium(2, "TUESDAY");
  tuesday.free_space = 0;
  tuesday.total_space = 0;
  ASSERT_TRUE(AddMedium(tuesday).ok());
  DbMediaRecord wednesday = Medium(3, "WEDNESDAY");
  wednesday.free_space = 32e6;
  wednesday.total_space = 0;
  ASSERT_TRUE(AddMedium(wednesday).ok());
  MediaIdentity blank{}, other_blank{}, with_room{}, full{}, untouched{};
  std::strcpy(blank.tag, kTagBlankLabel);
  std::strcpy(blank.name, "LIB:A:9");
  std::strcpy(other_blank.tag, kTagBlankLabel);
  std::strcpy(other_blank.name, "LIB:A:10");
  // Tells the selector about one blank and asks about another of a different name: filling one
  // blank must not rule out the rest.
  MUM_RememberFullMedium(selector_, blank);
  EXPECT_FALSE(MUM_FoundFullInJob(selector_, other_blank));
  std::strcpy(with_room.tag, kTagNamed);
  std::strcpy(with_room.name, "MONDAY");
  MUM_RememberFullMedium(selector_, with_room);
  EXPECT_TRUE(MUM_FoundFullInJob(selector_, with_room));
  std::strcpy(full.tag, kTagNamed);
  std::strcpy(full.name, "TUESDAY");
  MUM_RememberFullMedium(selector_, full);
  std::strcpy(full.name, "tuesday");  // labels compare without regard to case
  EXPECT_TRUE(MUM_FoundFullInJob(selector_, full));
  std::strcpy(untouched.tag, kTagNamed);
  std::strcpy(untouched.name, "WEDNESDAY");
  EXPECT_FALSE(MUM_FoundFullInJob(selector_, untouched));
  // TUESDAY is at hand in a slot: full for the job, it is no choice at all;
  // MONDAY is full for the job too, WEDNESDAY keeps only its remarks.
  Insert(20, platform::kVtlFormatted, "{SIDNA}TUESDAY", "TUE001");
  StoreLabel(20, 1, "{SIDNA}TUESDAY", platform::kVtlLabelStored);
  selector_->operation_override = kOpBackupFull;
  ASSERT_TRUE(MUM_PrepareDrives(selector_).ok());
  ASSERT_TRUE(MUM_BuildRotationCandidates(selector_).ok());
  ASSERT_TRUE(MUM_RefreshDrives(selector_).ok());
  // Only the full flag is compared, so WEDNESDAY may carry other remarks and still pass with 0.
  const std::map<std::string, uint32_t> expected = {
      {"MONDAY", kCandFull}, {"TUESDAY", kCandFull}, {"WEDNESDAY", 0u}};
  // Counts the sightings, so that a medium listed twice fails as well as one that is missing.
  // Candidates outside the expected names, such as the blank, are passed over.
  std::map<std::string, int> seen;
  for (uint32_t i = 0; i < selector_->candidates->count; ++i) {
    MediaCandidate c{};
    ASSERT_TRUE(CL_Get(selector_->candidates, i, &c).ok());
    const auto it = expected.find(c.identity.name);
    if (it == expected.end()) continue;
    ++seen[it->first];
    EXPECT_EQ(c.flags & kCandFull, it->second) << it->first;
  }
  for (const auto& [name, flag] : expected) EXPECT_EQ(seen[name], 1) << name;
  MediaCandidate best{};
  uint32_t place = 0;
  // Passes when there is no best candidate or when it is another medium. The name is looked at
  // only if one was found, since best is otherwise not filled in.
  EXPECT_FALSE(MUM_BestCandidate(selector_, &best, &place) &&
               std::strcmp(best.identity.name, "TUESDAY") == 0);
}

}  // namespace
}  // namespace orv
