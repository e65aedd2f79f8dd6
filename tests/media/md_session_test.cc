// Sessions of the media driver layer: the scan, media devices, changers
// attached through a supported-changer table, and what a drive's status
// and statistics follow.
#include <gtest/gtest.h>

#include <cstring>

#include "media/media_driver.h"
#include "platform/vtl.h"
#include "runtime/byte_order.h"
#include "tests/media/media_test_support.h"

namespace orv {
namespace {

// A stand-in for the changer driver's Ald: the two leading fields the layer
// reads, as an attach handler of the table would make it.
struct FakeAld {
  // Has to stay the first member: the handler passes a FakeAld on as an Ald*, and the layer reads
  // the changer and the drive list from the start of that memory.
  AldPrefix prefix;
};

// Shows whether an attach really ran the handler or was answered from the session's own list;
// SetUp sets it back to 0 for each test of the fixture.
int g_handler_calls = 0;

// Attaches an EXABYTE 210 changer whose drives it asks the changer for.
Status AttachExabyte210(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  // Counted before anything can fail, so an attempt that ends in an error status counts too.
  ++g_handler_calls;
  ScsiChanger* changer = SD_NewExabyte210Changer(target, lun, adapter);
  if (changer == nullptr) return STATUS_New(kMdDrivesNotFound, nullptr, "");
  auto* ald = new FakeAld{};
  ald->prefix.changer = changer;
  // The records are pointer sized: the list holds MediaDevice pointers, which is why CL_Append
  // below takes the address of one.
  ald->prefix.drives = CL_NewOfRecords(8, 4, sizeof(void*));
  for (uint32_t d = 0; d < changer->drive_count; ++d) {
    uint8_t drive_target = 0;
    // Drive elements run upwards from first_drive, and the changer itself tells the SCSI target of
    // each. A drive that cannot be resolved ends the attach before anything joins the session's
    // list.
    if (SD_DriveAddress(changer, changer->first_drive + static_cast<int32_t>(d), &drive_target) !=
        0) {
      return STATUS_New(kMdNoMediaDevice, nullptr, "");
    }
    ScsiDevice* scsi = nullptr;
    MD_FindScsiDevice(session->scsi_devices, adapter, drive_target, 0, &scsi);
    MediaDevice* device = nullptr;
    for (uint32_t i = 0; i < session->media_devices->count; ++i) {
      MediaDevice* candidate = nullptr;
      (void)CL_Get(session->media_devices, i, &candidate);
      // Matches by ScsiDevice pointer and not by address, so the media devices must have been made
      // from this same session's scan before a changer is attached. SetUp does that.
      if (MD_DeviceScsi(candidate) == scsi) device = candidate;
    }
    if (device == nullptr) return STATUS_New(kMdNoMediaDevice, nullptr, "");
    (void)CL_Append(ald->prefix.drives, &device);
  }
  Ald* handle = reinterpret_cast<Ald*>(ald);
  // From here the session's list is the only way to the FakeAld; TearDown walks that list to free
  // it.
  return CL_Append(session->changers, &handle);
}

// Must match SupportedChangerRowView byte for byte. The texts and the zero bytes take 9 + 17 + 6 =
// 32 bytes, so the handler pointer follows at offset 32 without padding where pointers are 8
// bytes.
struct TableRow {
  char vendor[9];
  char product[17];
  uint8_t zero[6];
  ChangerAttachHandler handler;
};
// Compares the sizes only; the order of the fields has to be kept in step by hand.
static_assert(sizeof(TableRow) == sizeof(SupportedChangerRowView));

// The table is handed over without a row count, so the closing row without a handler has to stay
// last.
const TableRow kTable[] = {
    {"EXABYTE", "EXB-210", {}, AttachExabyte210},
    {"**END**", "", {}, nullptr},
};

// Gives each test a fresh library with a changer at target 4 and drives at targets 5 and 6,
// scanned into a session. The drives become media devices D0 and D1, but no changer is attached; a
// test that wants one calls MD_AttachChanger.
class MdSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_handler_calls = 0;
    VtlLibraryOptions options;
    options.row = 16;
    options.slots = 4;
    options.drives = 2;
    // The library must exist before the scan, which finds it through the environment variable that
    // library_ set when it was constructed.
    ASSERT_TRUE(VTL_CreateLibrary(library_.directory(), options).ok());
    session_ = MD_NewSession();
    ASSERT_TRUE(MD_ScanScsiBuses(session_, MD_ScanDefaults()).ok());
    for (uint32_t i = 0; i < MD_ScsiDevices(session_, 1)->count; ++i) {
      ScsiDevice* scsi = nullptr;
      ASSERT_TRUE(CL_Get(MD_ScsiDevices(session_, 1), i, &scsi).ok());
      // Keeps the changer out: the scan lists three devices, and only the two drives pass the
      // probe.
      if (SD_Probe(scsi)) {
        ASSERT_TRUE(MD_NewMediaDevice(session_, scsi, nullptr).ok());
      }
    }
  }
  // Frees what the handler allocated, in the reverse of its making: the changer and the drive list
  // go before the FakeAld that points to them, and the session, whose list is being walked, closes
  // last.
  void TearDown() override {
    for (uint32_t i = 0; i < session_->changers->count; ++i) {
      FakeAld* ald = nullptr;
      (void)CL_Get(session_->changers, i, &ald);
      SD_DeleteChanger(ald->prefix.changer);
      CL_Destroy(ald->prefix.drives);
      delete ald;
    }
    MD_CloseSession(session_);
  }

  test::ScratchLibrary library_;
  MdSession* session_ = nullptr;
};

TEST_F(MdSessionTest, ScanFindsTheLibrarysDevicesAndAdapters) {
  // One changer and two drives, all on adapter 0.
  EXPECT_EQ(MD_ScsiDevices(session_, 1)->count, 3u);
  EXPECT_EQ(session_->adapter_count, 1u);
  EXPECT_EQ(session_->media_devices->count, 2u);
  MediaDevice* d1 = MD_DeviceByName(session_, "D1");
  ASSERT_NE(d1, nullptr);
  char text[41];
  EXPECT_STREQ(MD_DeviceDescription(d1, text, sizeof text), "Virtual tape drive 1");
  char mapping[kDeviceMappingSize];
  EXPECT_STREQ(MD_DeviceMapping(d1, mapping), "D1");
  EXPECT_FALSE(MD_IsRandomAccess(d1));
  EXPECT_EQ(MD_DeviceByName(session_, "D9"), nullptr);
  ScsiDevice* scsi = nullptr;
  EXPECT_EQ(MD_FindScsiDeviceAt(session_, 9, 0, 0, &scsi).code(), kMdNoScsiDevice);
  MediaDevice* again = nullptr;
  // Target 6 is the second drive, as the drives follow the changer's target 4.
  ASSERT_TRUE(MD_AttachDeviceAt(session_, MD_ScanDefaults(), 6, 0, 0, &again).ok());
  EXPECT_EQ(again, d1);  // the same device, not a second one
}

TEST_F(MdSessionTest, ChangersAttachOnceThroughTheTable) {
  Ald* ald = nullptr;
  // The address is given as target, LUN, adapter.
  ASSERT_TRUE(MD_AttachChanger(session_, kTable, 4, 0, 0, &ald).ok());
  ASSERT_NE(ald, nullptr);
  EXPECT_EQ(g_handler_calls, 1);
  MediaDevice* d0 = MD_DeviceByName(session_, "D0");
  EXPECT_EQ(MD_AutoloaderOfDevice(session_, d0), ald);
  EXPECT_EQ(d0->attached_changer, ald);
  // With a changer attached to the drive, an operator is no longer offered the swap; the
  // standalone test below shows the opposite answer.
  EXPECT_FALSE(MD_OperatorCanSwap(d0));

  Ald* known = nullptr;
  // The status is an error, yet the handle of the changer attached earlier is still filled in.
  EXPECT_EQ(MD_AttachChanger(session_, kTable, 4, 0, 0, &known).code(), kMdAlreadyAttached);
  EXPECT_EQ(known, ald);
  EXPECT_TRUE(MD_RegisterChangers(session_, kTable).ok());  // attached already: left alone
  EXPECT_EQ(g_handler_calls, 1);
  EXPECT_EQ(session_->changers->count, 1u);
  // Target 5 is a drive, so no row of the table fits it.
  EXPECT_EQ(MD_AttachChanger(session_, kTable, 5, 0, 0, &known).code(), kMdNoChangerRow);
}

TEST_F(MdSessionTest, StandaloneDriveIsSwappedByTheOperator) {
  MediaDevice* d0 = MD_DeviceByName(session_, "D0");
  // The library does have a changer, but this session has not attached it, and that alone decides
  // the answer.
  EXPECT_TRUE(MD_OperatorCanSwap(d0));
  char info[34];
  EXPECT_STREQ(MD_DriveInfo(d0, info), "D0");
}

// Loads and cleanings seen in the drive's status go into its statistics;
// a drive that needs cleaning asks for its medium to be taken out.
TEST_F(MdSessionTest, DriveStatusFollowsLoadsAndCleanings) {
  MediaDevice* d0 = MD_DeviceByName(session_, "D0");
  // Opened directly on the SCSI layer to move cartridges; the session does not know of it, so the
  // test deletes it itself.
  ScsiChanger* changer = SD_NewExabyte210Changer(4, 0, 0);
  ASSERT_NE(changer, nullptr);
  uint32_t changed = 0;
  EXPECT_FALSE(MD_MediaStatus(d0, &changed));
  VtlPlace slot{0, changer->first_slot, -1};
  VtlMediumOptions medium;
  medium.condition = platform::kVtlFormatted;
  medium.header = "{SIDNA}A";
  uint32_t number = 0;
  ASSERT_TRUE(VTL_Insert(library_.directory(), slot, medium, &number).ok());
  VtlMediumOptions cleaning;
  cleaning.condition = platform::kVtlCleaning;
  VtlPlace slot2{0, changer->first_slot + 1, -1};
  ASSERT_TRUE(VTL_Insert(library_.directory(), slot2, cleaning, &number).ok());
  ASSERT_TRUE(VTL_MarkNeedsCleaning(library_.directory(), 0, true).ok());
  EXPECT_TRUE(MD_DriveRequestsCleaning(d0));

  // The destination comes first, then the source.
  ASSERT_EQ(SD_MoveMedium(changer, changer->first_drive, changer->first_slot, 0), 0u);
  // A change is reported once: the first status after the load sets changed to 1, the next one
  // sets it back to 0.
  EXPECT_TRUE(MD_MediaStatus(d0, &changed));
  EXPECT_EQ(changed, 1u);
  EXPECT_TRUE(MD_MediaStatus(d0, &changed));
  EXPECT_EQ(changed, 0u);
  ASSERT_TRUE(MD_CreateVolume(d0).ok());
  EXPECT_EQ(d0->current_volume->eject_request, 1u);  // the drive wants cleaning

  ASSERT_TRUE(MD_EjectMedium(d0, 1).ok());
  EXPECT_FALSE(MD_MediaStatus(d0, &changed));  // ejected: no longer present
  EXPECT_EQ(changed, 1u);
  // The drive must be emptied before the cleaning cartridge can go in.
  ASSERT_EQ(SD_MoveMedium(changer, changer->first_slot, changer->first_drive, 0), 0u);
  ASSERT_EQ(SD_MoveMedium(changer, changer->first_drive, changer->first_slot + 1, 0), 0u);
  EXPECT_TRUE(MD_MediaStatus(d0, &changed));
  // Starts at 1 so that a call which left it untouched would fail the check below.
  uint32_t requests = 1;
  ASSERT_EQ(SD_RequestsCleaning(MD_DeviceScsi(d0), &requests), 0u);
  EXPECT_EQ(requests, 0u);  // the cleaning cartridge cleaned it
  EXPECT_FALSE(MD_DriveRequestsCleaning(d0));
  const uint8_t* s = MD_DeviceStatistics(d0);
  // Two loads, because the cleaning cartridge counts as a load as well as a cleaning.
  EXPECT_EQ(LoadLe16(s + 60), 2u);  // loads
  EXPECT_EQ(LoadLe16(s + 56), 1u);  // cleanings
  EXPECT_NE(LoadLe32(s + 32), 0u);  // last clean time
  SD_DeleteChanger(changer);
}

TEST_F(MdSessionTest, NoVolumeForScriptedPolls) {
  MediaDevice* d0 = MD_DeviceByName(session_, "D0");
  // Element 1 is the first drive, so the medium lies in D0 without any move.
  VtlPlace drive{0, 1, -1};
  uint32_t number = 0;
  ASSERT_TRUE(VTL_Insert(library_.directory(), drive, VtlMediumOptions{}, &number).ok());
  platform::VtlFault fault;
  fault.command = "poll";
  // Uses up the first two status calls, which see no medium although one is loaded; the third call
  // finds it.
  fault.times = 2;
  ASSERT_TRUE(VTL_AddFault(library_.directory(), fault).ok());
  uint32_t changed = 0;
  EXPECT_FALSE(MD_MediaStatus(d0, &changed));
  EXPECT_FALSE(MD_MediaStatus(d0, &changed));
  EXPECT_TRUE(MD_MediaStatus(d0, &changed));
}

TEST(MdSessionNoLibraryTest, ASessionWithoutLibraryHasNoDevices) {
  test::ScratchLibrary library;
  MdSession* session = MD_NewSession();
  // An absent library is an ordinary, empty result for the scan, unlike the damaged one in the
  // next test.
  EXPECT_TRUE(MD_ScanScsiBuses(session, MD_ScanDefaults()).ok());
  EXPECT_EQ(MD_ScsiDevices(session, 1)->count, 0u);
  EXPECT_EQ(session->adapter_count, 0u);
  MD_CloseSession(session);
}

TEST(MdSessionNoLibraryTest, ADamagedTopologyGivesAStatus) {
  test::ScratchLibrary library;
  VtlLibraryOptions options;
  options.drives = 1;
  ASSERT_TRUE(VTL_CreateLibrary(library.directory(), options).ok());
  {
    // Opening for output empties the file first, so the text replaces the whole topology. The
    // enclosing block closes the stream, and so writes the text out, before the scan reads it.
    std::ofstream damage(library.directory() + "/topology.bin", std::ios::binary);
    damage << "ORVT but not really";
  }
  MdSession* session = MD_NewSession();
  EXPECT_EQ(MD_ScanScsiBuses(session, MD_ScanDefaults()).code(), kMdLibraryDamaged);
  // A session whose scan failed still has to be closed.
  MD_CloseSession(session);
}

}  // namespace
}  // namespace orv
