// The device lock and the reservation of drives, within one process and
// between real processes.
#include "changer/device/device_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/helpers/child_process.h"
#include "tests/changer/changer_fixture.h"

extern char** environ;

namespace orv {
namespace {

// Refused lock names give this as the second status of the chain, behind kLockNotCreated, so both
// tests of bad names look for it in status->next.
constexpr StatusCode kWin32InvalidNameStatus = MakeStatusCode(kModuleWin32, 123);

// Owns one lock and deletes it when the test's scope ends, which also covers a test that an ASSERT
// leaves early.
struct LockHolder {
  DeviceLock* lock = nullptr;
  ~LockHolder() { LOCK_Delete(lock); }
};

// Uses EXPECT because ASSERT returns without a value and so does not compile in a function that
// returns one. A failed creation is reported here and the test goes on with whatever LOCK_New
// returned.
LockHolder NewLock(const char* name) {
  LockHolder h;
  Status status;
  h.lock = LOCK_New(name, &status);
  EXPECT_TRUE(status.ok());
  return h;
}

// Fixture for tests within one process and for the one with a second process. Library() must run
// before ald_ is used. HoldInChild() returns once the child holds the drive, and the child keeps
// it until KillChild() or TearDown() ends it.
class DeviceLockTest : public test::ChangerTest {
 protected:
  // The child has to be gone before the base fixture tears down, also when a failed assertion
  // ended the test before KillChild().
  void TearDown() override {
    child_.reset();  // kills a child still running
    test::ChangerTest::TearDown();
  }

  // A library of one changer with drives DA and DB, the session attached.
  void Library() {
    CreateLibrary(test::HpLibrary(2, 6));
    OpenSession();
    // A failed ASSERT leaves only Library(), not the calling test, so after a failure ald_ may
    // still be null there.
    ASSERT_TRUE(Attach(0, 4, 0, &ald_).ok());
  }

  // Starts a child that reserves the drive and waits until it holds it.
  void HoldInChild(const char* drive) {
    const std::string program = test::TestProgram("device_lock_child");
    const std::string marker = scratch_.File("held");
    child_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{program, drive, marker});
    ASSERT_TRUE(child_->started());
    struct stat st;
    // The child creates the marker only after MD_TryLockDevice succeeded, so the file's existence
    // proves the reservation and no fixed delay has to be guessed.
    for (int i = 0; i < 12000 && ::stat(marker.c_str(), &st) != 0; ++i) ::usleep(5000);  // a minute
    // Tells success from a loop that ran out. A child that exits early with code 2, 3 or 4 leaves
    // no marker, so this fails only after the full minute.
    ASSERT_EQ(::stat(marker.c_str(), &st), 0) << "the child did not reserve the drive";
  }

  // The child never returns once it holds the drive, so an end by signal shows that it was still
  // holding it when it was killed.
  void KillChild() {
    child_->Kill();
    EXPECT_TRUE(WIFSIGNALED(child_->raw_status()));
    child_.reset();
  }

  Ald* ald_ = nullptr;
  std::unique_ptr<test::ChildProcess> child_;
};

// Two locks of one name exclude each other even within one process, so no child is needed here.
// The holder takes its lock before the fake clock is installed, and the clock then records the
// length of each pause in sleeps.
TEST_F(DeviceLockTest, LockWithTimeoutTriesEveryFiftyMillisecondsOnTheInjectedClock) {
  LockHolder holder = NewLock("OrvDeviceDA");
  ASSERT_TRUE(LOCK_Lock(holder.lock, 0).ok());
  LockHolder waiter = NewLock("OrvDeviceDA");
  test::FakeClock clock;
  platform::SetClock(&clock);

  Status status = LOCK_LockWithTimeout(waiter.lock, 120);  // tries at 0, 50 and 100 ms
  EXPECT_EQ(status.code(), kLockTimedOut);
  EXPECT_STREQ(status->arguments[0].text, "OrvDeviceDA");
  // The third try at 100 ms is the last one: another pause of 50 would end at 150, past the limit
  // of 120. The pause is not shortened to the 20 ms that remain.
  EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{50, 50}));

  clock.sleeps.clear();
  // A limit of 0 gives up without any pause.
  EXPECT_EQ(LOCK_LockWithTimeout(waiter.lock, 0).code(), kLockTimedOut);
  EXPECT_TRUE(clock.sleeps.empty());

  // Without limit: the holder lets go during the fifth pause.
  clock.on_sleep = [&](size_t n) {
    // n counts the pauses from 1, starting anew since sleeps was cleared above.
    if (n == 5) (void)LOCK_Unlock(holder.lock);
  };
  // The try after the fifth pause finds the lock free, which leaves exactly five recorded pauses.
  EXPECT_TRUE(LOCK_LockWithTimeout(waiter.lock, kLockWaitForever).ok());
  EXPECT_EQ(clock.sleeps.size(), 5u);
  uint32_t held = 0;
  ASSERT_TRUE(LOCK_IsHeld(waiter.lock, &held).ok());
  EXPECT_EQ(held, 1u);
}

// The depth belongs to the lock object: a may lock again while it holds, but b, of the same name,
// is shut out until a's count is back to 0.
TEST_F(DeviceLockTest, RecursionUnlockAndForcedUnlock) {
  LockHolder a = NewLock("OrvDeviceDB");
  LockHolder b = NewLock("OrvDeviceDB");
  ASSERT_TRUE(LOCK_Lock(a.lock, 0).ok());
  ASSERT_TRUE(LOCK_Lock(a.lock, 0).ok());
  EXPECT_EQ(a.lock->count, 2u);
  uint32_t busy = 0;
  ASSERT_TRUE(LOCK_IsBusy(b.lock, &busy).ok());
  EXPECT_EQ(busy, 1u);
  ASSERT_TRUE(LOCK_Unlock(a.lock).ok());
  EXPECT_EQ(LOCK_TryLock(b.lock).code(), kLockTimedOut);  // still held once
  // Brings the depth from 1 back to 2, so that the forced unlock has more than one level to drop.
  ASSERT_TRUE(LOCK_Lock(a.lock, 0).ok());
  ASSERT_TRUE(LOCK_ForceUnlock(a.lock).ok());  // whatever the depth
  EXPECT_EQ(a.lock->count, 0u);
  ASSERT_TRUE(LOCK_IsBusy(b.lock, &busy).ok());
  EXPECT_EQ(busy, 0u);
  // Releasing a lock that is not held is an error that names the lock, for the plain and the
  // forced unlock alike.
  Status status = LOCK_Unlock(a.lock);
  EXPECT_EQ(status.code(), kLockNotHeld);
  EXPECT_STREQ(status->arguments[0].text, "OrvDeviceDB");
  EXPECT_EQ(LOCK_ForceUnlock(a.lock).code(), kLockNotHeld);
  EXPECT_TRUE(LOCK_TryLock(b.lock).ok());
}

// The names break the rules in different ways: a slash, a leading dot, an empty name and a space.
// Each must fail with a chain of two statuses and no lock object.
TEST_F(DeviceLockTest, NamesThatCouldLeaveTheLockDirectoryAreRefused) {
  for (const char* name : {"OrvDevice../x", "OrvDevice/etc", ".hidden", "", "Orv Device"}) {
    Status status;
    DeviceLock* lock = LOCK_New(name, &status);
    EXPECT_EQ(lock, nullptr) << name;
    ASSERT_EQ(status.code(), kLockNotCreated) << name;
    EXPECT_STREQ(status->arguments[0].text, "CreateSemaphore");
    EXPECT_STREQ(status->arguments[1].text, name);
    ASSERT_NE(status->next, nullptr);
    EXPECT_EQ(status->next->code, kWin32InvalidNameStatus);
  }
  struct stat st;
  EXPECT_NE(::stat(scratch_.File("etc").c_str(), &st), 0);
}

// The lock name is "OrvDevice" followed by the drive name, so ".dv" becomes "OrvDevice.dv". The
// dot no longer leads there and is still refused.
TEST_F(DeviceLockTest, ADeviceNamedOutsideTheRulesCannotBeReserved) {
  platform::VtlTopology t;
  t.devices.push_back(test::Drive(0, 5, "../x"));
  t.devices.push_back(test::Drive(0, 6, ".dv"));
  CreateLibrary(t);
  OpenSession();
  for (const char* name : {"../x", ".dv"}) {
    MediaDevice* device = DeviceNamed(name);
    ASSERT_NE(device, nullptr);
    Status status = MD_TryLockDevice(device);
    ASSERT_EQ(status.code(), kLockNotCreated) << name;
    EXPECT_EQ(status->next->code, kWin32InvalidNameStatus);
    // A failed reservation must not leave the drive marked as reserved.
    EXPECT_EQ(device->reserved, 0u);
  }
}

TEST_F(DeviceLockTest, ReservationIsRecursiveWithinTheProcessAndReleasesTheVolume) {
  Library();
  MediaDevice* da = DeviceNamed("DA");
  ASSERT_TRUE(MD_TryLockDevice(da).ok());
  ASSERT_TRUE(MD_LockDevice(da, 1000).ok());  // already reserved: nothing to do
  // Unlike LOCK_Lock, a repeated reservation does not deepen the lock, so the single
  // MD_UnlockDevice below is enough to release it.
  EXPECT_EQ(da->lock->count, 1u);
  char name[kDeviceLockNameSize];
  EXPECT_STREQ(MD_DeviceLockName(da, name), "OrvDeviceDA");
  struct stat st;
  EXPECT_EQ(::stat(scratch_.File("locks/OrvDeviceDA").c_str(), &st), 0);
  EXPECT_FALSE(MD_IsDeviceLocked(da));  // held here, not elsewhere
  Insert(0, platform::kVtlFormatted, "TAPE", "", true);
  MdVolume* volume = MD_RefreshDeviceStatus(da, 1);
  ASSERT_NE(volume, nullptr);
  MD_UnlockDevice(da);
  EXPECT_EQ(da->reserved, 0u);
  EXPECT_EQ(da->current_volume, nullptr);  // retired with the reservation
}

TEST_F(DeviceLockTest, TwoProcessesOnOneDrive) {
  Library();
  Insert(16, platform::kVtlFormatted, "SLOT0");
  HoldInChild("DA");
  MediaDevice* da = DeviceNamed("DA");

  // The outer status tells why the lock was not had and names it; the one chained behind it says
  // that the drive is not reserved.
  Status status = MD_TryLockDevice(da);
  ASSERT_EQ(status.code(), kLockTimedOut);
  EXPECT_STREQ(status->arguments[0].text, "OrvDeviceDA");
  ASSERT_NE(status->next, nullptr);
  EXPECT_EQ(status->next->code, kMdNotReserved);
  EXPECT_TRUE(MD_IsDeviceLocked(da));

  // The media information of a drive held elsewhere is left alone.
  const uint8_t data[256] = {'K', 'E', 'E', 'P'};
  MD_FillMediaInfo(da, 1, "OLD LABEL", 7, 2, 1, 3, data);
  // A copy by value, so that the comparison after the refresh sees a change in any byte of the
  // block.
  MediaInfo before = *da->media_info;
  EXPECT_TRUE(MD_RefreshMediaInfo(da, 1, 1));
  EXPECT_EQ(std::memcmp(&before, da->media_info, sizeof(MediaInfo)), 0);
  EXPECT_EQ(da->reserved, 0u);

  // A load refuses the drive another process holds.
  MediaDevice* device = da;
  EXPECT_EQ(Status(ALD_LoadSlot(ald_, &device, 0, 1)).code(), kMdNotReservedHere);
  // The refused load must not have moved anything: the medium of slot 0 is still in element 16.
  EXPECT_EQ(MediumAt(16), 1u);

  KillChild();
  EXPECT_FALSE(MD_IsDeviceLocked(da));
  EXPECT_TRUE(MD_TryLockDevice(da).ok());  // at once: the kernel freed it
  // The same load passes now that this process holds the reservation, and it empties element 16.
  EXPECT_TRUE(Status(ALD_LoadSlot(ald_, &device, 0, 1)).ok());
  EXPECT_EQ(MediumAt(16), 0u);
}

// Works on a bare device and block on the stack, without session or library, because these helpers
// only need media_info.
TEST(MediaInfoBlock, FillClearEmptyAndBarCodes) {
  MediaInfo info{};
  MediaDevice device{};
  device.media_info = &info;
  EXPECT_FALSE(MD_HasBarCode(&device));
  const uint8_t data[256] = {1, 2, 3};
  // The numbers 12, 8 and 16 all differ, so arguments stored in each other's fields would show in
  // the checks below.
  MD_FillMediaInfo(&device, 1, "MONDAY", 0x2400, 12, 8, 16, data);
  EXPECT_EQ(info.valid, 1u);
  EXPECT_EQ(MD_MediaIdentified(&device), 1u);
  EXPECT_EQ(MD_MediaBlank(&device), 0u);
  EXPECT_EQ(MD_MediaValue8(&device), 8u);
  EXPECT_EQ(MD_MediaValue12(&device), 12u);
  EXPECT_EQ(MD_MediaValue16(&device), 16u);
  EXPECT_EQ(MD_MediaKind(&device), 0x2400);
  char label[kVolumeLabelSize];
  EXPECT_STREQ(MD_MediaLabel(&device, label), "MONDAY");
  EXPECT_EQ(info.data[2], 3);
  // At most 32 characters and the NUL fit the bar-code field.
  MD_SetMediaBarCode(&device, "0123456789012345678901234567890123456789");
  char bar_code[33];
  EXPECT_STREQ(MD_GetBarCode(&device, bar_code), "01234567890123456789012345678901");
  EXPECT_TRUE(MD_HasBarCode(&device));
  // An empty label makes the medium blank, and null data clears the bytes: data[2] goes from 3 to
  // 0.
  MD_FillMediaInfo(&device, 1, "", 0, 0, 0, 0, nullptr);
  EXPECT_EQ(MD_MediaBlank(&device), 1u);
  EXPECT_EQ(info.data[2], 0);
  MD_SetMediaEmpty(&device);
  // Empty and cleared are different states: an empty drive keeps valid at 1 with nothing
  // identified, while clearing sets valid to 0.
  EXPECT_EQ(info.valid, 1u);
  EXPECT_EQ(info.identified, 0u);
  EXPECT_STREQ(MD_MediaLabel(&device, label), "");
  MD_ClearMediaInfo(&device);
  EXPECT_EQ(info.valid, 0u);
  // With media_info null the getters give 0 or an empty string, and a refresh reports false.
  MediaDevice bare{};
  EXPECT_EQ(MD_MediaKind(&bare), 0);
  EXPECT_STREQ(MD_GetBarCode(&bare, bar_code), "");
  EXPECT_FALSE(MD_RefreshMediaInfo(&bare, 1, 1));
}

}  // namespace
}  // namespace orv
