// Status refreshes, retired volumes and volume labels of a reserved drive.
#include <gtest/gtest.h>

#include "tests/changer/changer_fixture.h"

namespace orv {
namespace {

// Fixture with a single drive, DA, which SetUp() reserves for this process, so a test that wants
// it unreserved must unlock it first. Tests change the medium behind the driver's back with Swap()
// or Insert() and then look at what a refresh makes of it.
class DeviceHelpers : public test::ChangerTest {
 protected:
  void SetUp() override {
    test::ChangerTest::SetUp();
    platform::VtlTopology t;
    t.devices.push_back(test::Drive(0, 5, "DA"));
    CreateLibrary(t);
    OpenSession();
    da_ = DeviceNamed("DA");
    ASSERT_TRUE(MD_TryLockDevice(da_).ok());
  }

  // Replaces the medium in the drive by a new one, as an operator would.
  void Swap(uint16_t condition, const std::string& header) {
    // The old medium leaves in a transaction of its own, so the drive is empty when Insert puts in
    // the new one.
    ASSERT_EQ(platform::VtlTransact(vtl_,
                                    [&](platform::VtlState& state, bool* write) -> uint32_t {
                                      state.drives[0].medium = 0;
                                      *write = true;
                                      return 0;
                                    }),
              0u);
    Insert(0, condition, header, "", true);
    ASSERT_EQ(platform::VtlTransact(vtl_,
                                    [&](platform::VtlState& state, bool* write) -> uint32_t {
                                      // Counts the exchange as a further load of the drive.
                                      ++state.drives[0].load_count;
                                      *write = true;
                                      return 0;
                                    }),
              0u);
  }

  MediaDevice* da_ = nullptr;
};

// A global because Listener is a plain function without state of its own; a test resets it before
// counting.
int listener_calls = 0;
void Listener(MdVolume*, void*) { ++listener_calls; }

TEST_F(DeviceHelpers, ASwappedMediumRetiresTheVolumeAndANewOneIsMade) {
  Insert(0, platform::kVtlFormatted, "FIRST", "", true);
  MdVolume* first = MD_RefreshDeviceStatus(da_, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(MD_IdentifyVolume(first).ok());
  EXPECT_EQ(MD_RefreshDeviceStatus(da_, 1), first);  // nothing changed
  // A volume in use outlives its retirement, which is why first can still be read after the swap.
  first->use_count = 1;
  MdVolumeListener listener = Listener;
  ASSERT_TRUE(CL_Append(first->listeners, &listener).ok());
  listener_calls = 0;
  // Reset here, so that the 1 found below must come from the swap.
  da_->volume_changed = 0;

  Swap(platform::kVtlFormatted, "SECOND");
  MdVolume* second = MD_RefreshDeviceStatus(da_, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(first->gone, 1u);
  EXPECT_EQ(listener_calls, 1);
  EXPECT_EQ(da_->volume_changed, 1u);
  EXPECT_EQ(da_->retired_volumes->count, 1u);  // still in use
  // Once the use count is 0, the purge drops the volume from the retired list, and first must not
  // be used after it.
  first->use_count = 0;
  MD_PurgeRetiredVolumes(da_);
  EXPECT_EQ(da_->retired_volumes->count, 0u);

  // Without `create` no volume is made for a new medium.
  Swap(platform::kVtlFormatted, "THIRD");
  EXPECT_EQ(MD_RefreshDeviceStatus(da_, 0), nullptr);
  EXPECT_EQ(da_->volume_changed, 1u);
}

// An empty drive gives no volume even with create set, and the block ends in the state
// MD_SetMediaEmpty leaves: valid but not identified.
TEST_F(DeviceHelpers, AnEmptyDriveMarksTheBlockEmpty) {
  EXPECT_EQ(MD_RefreshDeviceStatus(da_, 1), nullptr);
  EXPECT_EQ(da_->media_info->valid, 1u);
  EXPECT_EQ(da_->media_info->identified, 0u);
}

TEST_F(DeviceHelpers, VolumeLabelsByState) {
  struct Case {
    uint16_t condition;
    const char* header;
    StatusCode code;
    const char* label;
  } cases[] = {
      {platform::kVtlBlank, "", kMdBlank, ""},
      {platform::kVtlUnformatted, "", kMdUnformatted, ""},
      {platform::kVtlFormatted, "TAG MONDAY", 0, "TAG MONDAY"},
  };
  for (const Case& c : cases) {
    Swap(c.condition, c.header);
    MdVolume* volume = MD_RefreshDeviceStatus(da_, 1);
    ASSERT_NE(volume, nullptr);
    // Filled beforehand to show that the label is overwritten with an empty string also when the
    // read returns an error status.
    char label[kVolumeLabelSize] = "leftover";
    EXPECT_EQ(MD_ReadVolumeLabel(volume, label).code(), c.code) << c.header;
    EXPECT_STREQ(label, c.label);
  }
}

TEST_F(DeviceHelpers, RefreshMediaInfoReadsTheLabelOfAnUnreservedDriveUnderAPassingReservation) {
  Insert(0, platform::kVtlFormatted, "PASSING", "", true);
  // Gives up the reservation made in SetUp(), so the refresh has to take one itself and, as
  // checked below, release it again.
  MD_UnlockDevice(da_);
  EXPECT_TRUE(MD_RefreshMediaInfo(da_, 1, 0));
  char label[kVolumeLabelSize];
  EXPECT_STREQ(MD_MediaLabel(da_, label), "PASSING");
  EXPECT_EQ(da_->reserved, 0u);
  EXPECT_FALSE(MD_IsDeviceLocked(da_));
}

}  // namespace
}  // namespace orv
