// Device records attached through the real layers: the driver context filled
// from a media driver session and the bound changer driver.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "changer/bind/driver_context.h"
#include "foundation/status_routing.h"
#include "runtime/status_reporter.h"
#include "tests/helpers/child_process.h"
#include "tests/changer/changer_fixture.h"
#include "tests/database/control/scd_fixture.h"

// Tests that stored device records turn into working drives and changers in a media driver
// session. The fixture binds the changer driver, fills a driver context from it and the session,
// and puts one record at a time into a database table before attaching it. Drives have to be
// attached before their changer, which otherwise fails for want of media devices. A replaced
// status router collects the code chains of reported failures in `reported`, so tests can tell a
// returned failure from a reported one. The last test runs a whole job beside a second process
// that holds one of the drives.
extern char** environ;

namespace orv {
namespace {

// One inner vector per reported chain. It is global because the router is a lambda without
// captures, and SetUp clears it because tests in the same process share it.
std::vector<std::vector<StatusCode>> reported;

// Keeps the chain's order, so the original error comes first and the codes appended to it follow.
// A null chain, meaning success, gives an empty vector.
std::vector<StatusCode> CodesOf(const StatusObject* chain) {
  std::vector<StatusCode> codes;
  for (; chain != nullptr; chain = chain->next) codes.push_back(chain->code);
  return codes;
}

class DeviceRecords : public test::ChangerTestOn<test::ScdTest> {
 protected:
  void SetUp() override {
    ChangerTestOn::SetUp();
    CreateLibrary(test::HpLibrary(2, 10));
    // Opened without OpenSession, so no media devices exist until a test attaches drive records.
    session_ = MD_NewSession();
    ASSERT_TRUE(ALD_BindDriver(ORV_ALDRV_DIR, kJobControllerOrdinals, &driver_).ok());
    ASSERT_TRUE(ALD_FillDriverContext(session_, &driver_, &context_).ok());
    db_ = MakeScd();
    table_ = DB_NewDeviceTable(db_, kDeviceKey);
    reported.clear();
    STATUS_SetReporter(&reporter_);
    // The earlier router is kept so that TearDown can put it back.
    router_ = EH_SetStatusRouter([](StatusReporter*, StatusObject* chain) {
      reported.push_back(CodesOf(chain));
      return chain->code;
    });
  }
  void TearDown() override {
    EH_SetStatusRouter(router_);
    STATUS_SetReporter(nullptr);
    DB_DeleteTable(table_);
    // Comes before the unbinding, so the changers are gone while the driver they were attached
    // through is still bound. The base TearDown closes again, which then does nothing.
    CloseSession();
    ALD_UnbindDriver(&driver_);
    ChangerTestOn::TearDown();
  }

  DbDeviceRecord Drive(const char* name, uint8_t id, bool sequential = true) {
    // Zeroed first, so fields not set below are 0, has_loader among them.
    DbDeviceRecord r{};
    std::strncpy(r.logical_name, name, sizeof r.logical_name);
    std::strncpy(r.location, name, sizeof r.location - 1);
    r.id = id;
    r.is_sequential = sequential ? 1 : 0;
    r.drive_mapping = kDeviceNoDriveLetter;
    return r;
  }
  // The record of drive DA with a loader at target 4, where HpLibrary puts its changer. The total
  // of 10 matches the library made in SetUp, so valid slots are 0 to 9.
  DbDeviceRecord Loader(uint16_t first, uint16_t last, uint16_t cleaning) {
    DbDeviceRecord r = Drive("DA", 5);
    r.has_loader = 1;
    r.loader_id = 4;
    r.starting_slot = first;
    r.ending_slot = last;
    r.cleaning_slot = cleaning;
    r.total_slots = 10;
    return r;
  }
  Status AttachChanger(const DbDeviceRecord& r, uint32_t keep = 1) {
    DB_PutDevice(table_, r);
    // Attaching works on the record just put in the table. `keep` is this call's own copy, so
    // anything written to it is lost: 1 returns a failure to the caller, 0 has it reported and
    // returns success.
    return DB_AttachDeviceChanger(table_, &context_, &keep);
  }
  Status AttachDrive(const DbDeviceRecord& r, uint32_t keep = 1) {
    DB_PutDevice(table_, r);
    return DB_AttachDeviceDrive(table_, &context_, &keep);
  }
  static uint32_t Slot(Ald* ald, uint32_t slot) {
    return static_cast<uint32_t>(ald->changer->first_slot) + slot;
  }
  // The checks do not stop the test, so the result is null when no changer is attached.
  Ald* OnlyChanger() {
    EXPECT_EQ(session_->changers->count, 1u);
    Ald* ald = nullptr;
    EXPECT_TRUE(CL_Get(session_->changers, 0, &ald).ok());
    return ald;
  }

  AldDriverTable driver_;
  DeviceDriverContext context_{};
  SystemControlDatabase* db_ = nullptr;
  DbTable* table_ = nullptr;
  StatusReporter reporter_{};
  StatusRouter router_ = nullptr;
};

TEST_F(DeviceRecords, DrivesThenTheirChangerWithSlotRangeAndCleaningSlot) {
  ASSERT_TRUE(AttachDrive(Drive("DA", 5)).ok());
  ASSERT_TRUE(AttachDrive(Drive("DB", 6, false)).ok());  // no drive letter: by its SCSI device
  EXPECT_NE(DeviceNamed("DA"), nullptr);
  EXPECT_NE(DeviceNamed("DB"), nullptr);
  ASSERT_TRUE(AttachChanger(Loader(2, 7, 9)).ok());
  Ald* ald = OnlyChanger();
  EXPECT_EQ(ald->low_restriction, 2u);
  EXPECT_EQ(ald->high_restriction, 7u);
  // The search starts at the low end of the range, not at slot 0.
  EXPECT_EQ(ald->search_start, 2u);
  EXPECT_EQ(ald->cleaning_slot, 9);
  EXPECT_EQ(ald->drives->count, 2u);

  // Known already (MD-7): the range and the cleaning slot are set again.
  ASSERT_TRUE(AttachChanger(Loader(1, 5, kDeviceNoCleaningSlot)).ok());
  // The same object is updated in place, so pointers held from the first attach stay good.
  EXPECT_EQ(OnlyChanger(), ald);
  EXPECT_EQ(ald->low_restriction, 1u);
  EXPECT_EQ(ald->high_restriction, 5u);
  EXPECT_EQ(ald->cleaning_slot, -1);
}

TEST_F(DeviceRecords, AFailingRestrictionLeavesTheCleaningSlotAndAppendsDb5) {
  ASSERT_TRUE(AttachDrive(Drive("DA", 5)).ok());
  ASSERT_TRUE(AttachDrive(Drive("DB", 6)).ok());
  ASSERT_TRUE(AttachChanger(Loader(0, 9, 4)).ok());
  // Slot 10 is one past the last slot, 9. The range is refused before the cleaning slot is set,
  // which is why slot 4 from the first attach survives below and 6 is never stored.
  Status status = AttachChanger(Loader(3, 10, 6));
  EXPECT_EQ(CodesOf(status.get()), (std::vector<StatusCode>{kMdSlotRange, kDbDeviceNotAttached}));
  EXPECT_EQ(status->arguments[0].value, 10u);
  EXPECT_EQ(OnlyChanger()->cleaning_slot, 4);
  // With keep at 1 the failure comes back in the status and does not pass through the router.
  EXPECT_TRUE(reported.empty());
}

TEST_F(DeviceRecords, WithKeepFailuresZeroAFailureIsReportedOnceAndZeroReturned) {
  // The changer's drives have no media devices yet: MD-5.
  EXPECT_TRUE(AttachChanger(Loader(0, 9, 4), 0).ok());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], (std::vector<StatusCode>{kMdNoMediaDevice, kDbDeviceNotAttached}));
  // The failed attach leaves no half-made changer in the session.
  EXPECT_EQ(session_->changers->count, 0u);
  EXPECT_TRUE(AttachDrive(Drive("DX", 9), 0).ok());  // nothing at target 9
  EXPECT_EQ(reported.size(), 2u);
}

TEST_F(DeviceRecords, TheContextNeedsTheDriversRestrictionAndTable) {
  // A table bound with the mover's ordinals lacks entries the context needs, so filling it fails.
  // It is a separate table and context, leaving the fixture's own untouched for TearDown.
  AldDriverTable mover;
  ASSERT_TRUE(ALD_BindDriver(ORV_ALDRV_DIR, kDataMoverOrdinals, &mover).ok());
  DeviceDriverContext context{};
  EXPECT_EQ(ALD_FillDriverContext(session_, &mover, &context).code(), kWin32ProcNotFound);
  ALD_UnbindDriver(&mover);
}

// ---- End to end ----------------------------------------------------------------

std::vector<std::string> labels_learned;

StatusObject* ReadLabel(void*, uint32_t* keep, MdVolume* volume) {
  *keep = 0;
  char label[kVolumeLabelSize];
  Status status = MD_ReadVolumeLabel(volume, label);
  labels_learned.push_back(label);
  // Releasing hands the chain to the caller; otherwise the Status destructor would free it on
  // return.
  return status.release();
}

TEST_F(DeviceRecords, AControllerAndAMoverShareTheLibrary) {
  // The controller: the driver bound by its 19 ordinals, devices attached
  // from their records.
  auto media_at_slot = AldEntry<decltype(&ALD_MediaAtSlot)>(driver_, 21);
  // The ordinal picks the function and decltype gives its signature, so the two must be changed
  // together.
  auto load = AldEntry<decltype(&ALD_LoadMedia)>(driver_, 11);
  auto unload = AldEntry<decltype(&ALD_UnloadDevice)>(driver_, 19);
  auto learn = AldEntry<decltype(&ALD_Learn)>(driver_, 10);
  auto import = AldEntry<decltype(&ALD_ImportMedia)>(driver_, 9);
  auto restrict = AldEntry<decltype(&ALD_SetDeviceAsRestricted)>(driver_, 22);
  auto free_mald = AldEntry<decltype(&MALD_Delete)>(driver_, 60);
  ASSERT_TRUE(AttachDrive(Drive("DA", 5)).ok());
  ASSERT_TRUE(AttachDrive(Drive("DB", 6)).ok());
  ASSERT_TRUE(AttachChanger(Loader(0, 5, kDeviceNoCleaningSlot)).ok());
  Ald* ald = OnlyChanger();
  // Slots 1, 3 and 4 are elements 17, 19 and 20, and these media get the numbers 1, 2 and 3.
  Insert(Slot(ald, 1), platform::kVtlFormatted, "MOVER");
  Insert(Slot(ald, 3), platform::kVtlFormatted, "SLOT3");
  Insert(Slot(ald, 4), platform::kVtlFormatted, "SLOT4");
  MediaDevice* da = DeviceNamed("DA");
  MediaDevice* db = DeviceNamed("DB");
  ASSERT_TRUE(MD_TryLockDevice(da).ok());
  ASSERT_TRUE(MD_TryLockDevice(db).ok());
  // Drops the setup's trace, so the move list checked at the end begins with the first load.
  NewTrace();

  // Slot 3 into drive 0, slot 1 into drive 1 for the mover.
  auto load_slot = [&](uint32_t slot, MediaDevice* device) {
    Mald* mald = nullptr;
    ASSERT_TRUE(Status(media_at_slot(ald, slot, 1, &mald)).ok());
    // Passed by address because the driver may choose another drive; the check below makes sure it
    // kept to the one asked for.
    MediaDevice* used = device;
    EXPECT_TRUE(Status(load(ald, &used, mald)).ok());
    EXPECT_EQ(used, device);
    free_mald(mald);
  };
  load_slot(3, da);
  load_slot(1, db);
  // Released so that the mover process can reserve this drive; the restriction is set in the
  // controller's changer.
  MD_UnlockDevice(db);
  ASSERT_TRUE(Status(restrict(ald, db)).ok());

  // The mover reserves drive 1 and writes and reads back a data session.
  const std::string program = test::TestProgram("mover_standin_child");
  const std::string marker = scratch_.File("mover-done");
  test::ChildProcess mover({program, "DB", marker});
  ASSERT_TRUE(mover.started());

  // Meanwhile the operator puts a medium in through the import/export element.
  test::ChildOptions quiet;
  quiet.stdout_file = quiet.stderr_file = "/dev/null";
  ASSERT_EQ(test::RunTestProgram("../tools/orvvtl",
                                 {"--dir", vtl_, "insert", "--ie", "--kind", "labelled", "--label",
                                  "NEWTAPE"},
                                 quiet),
            0);
  ASSERT_TRUE(Status(import(ald, -1)).ok());

  // The controller learns the labels it does not know, in drive 0.
  labels_learned.clear();
  Mald* resume = nullptr;
  // SLOT3 is read first, as it is already in drive 0. It goes back to slot 1, not slot 3, because
  // the last load came from there. Slot 0 (NEWTAPE) and slot 4 follow; slot 1 is not read again,
  // its medium now being known.
  ASSERT_TRUE(Status(learn(ald, da, &resume, nullptr, ReadLabel, nullptr)).ok());
  EXPECT_EQ(labels_learned, (std::vector<std::string>{"SLOT3", "NEWTAPE", "SLOT4"}));

  std::string done;
  for (int i = 0; i < 12000 && done.empty(); ++i) {  // a minute
    std::ifstream in(marker);
    // While the marker is missing or empty, `done` stays empty and the loop waits another 5 ms;
    // 12000 rounds make 60 seconds.
    std::getline(in, done);
    if (done.empty()) ::usleep(5000);
  }
  EXPECT_EQ(done.rfind("ok ", 0), 0u) << "the mover did not finish";
  // The mover still holds its reservation after writing the marker, and this process can see it.
  EXPECT_TRUE(MD_IsDeviceLocked(db));

  // The mover dies; the controller reserves its drive at once and unloads it.
  mover.Kill();
  // Tried once without waiting, which shows that the reservation ends with the process that held
  // it.
  ASSERT_TRUE(MD_TryLockDevice(db).ok());
  int32_t slot = -1;
  ASSERT_TRUE(Status(unload(ald, db, &slot)).ok());
  // MOVER came from slot 1, but SLOT3's medium is there now. Slot 4 was emptied by the last load
  // of the learning run, so the medium goes to element 20.
  EXPECT_EQ(slot, 4);  // the remembered source of the last load is empty
  EXPECT_EQ(MediumAt(2), 0u);

  // Slots are 16 plus their number and the drives are elements 1 and 2. The order is fixed because
  // the controller makes all the moves, one after another.
  const std::vector<std::string> expected = {
      "move 19 -> 1",  // slot 3 into drive 0
      "move 17 -> 2",  // slot 1 into drive 1
      "move 0 -> 16",  // imported into the first free slot
      "move 1 -> 17",  // learning: drive 0 to the remembered source, slot 1
      "move 16 -> 1",  //   the imported medium in
      "move 1 -> 16",
      "move 20 -> 1",  //   slot 4 in
      "move 2 -> 20",  // the mover's drive emptied
  };
  std::vector<std::string> moves;
  for (const std::string& line : NewTrace()) {
    const size_t at = line.find("move ");
    if (line.rfind("changer ", 0) == 0 && at != std::string::npos) moves.push_back(line.substr(at));
  }
  EXPECT_EQ(moves, expected);
  platform::VtlState state = State();
  EXPECT_EQ(Element(state, 1, false).medium, 3u);  // SLOT4's medium stays in drive 0
}

}  // namespace
}  // namespace orv
