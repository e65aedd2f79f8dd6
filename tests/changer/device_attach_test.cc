// Device records attached through the real layers: the driver context filled
// from a media driver session and the bound changer driver.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "changer/bind/driver_context.h"
#include "foundation/status_routing.h"
#include "runtime/status_reporter.h"
#include "tests/changer/changer_fixture.h"
#include "tests/database/control/scd_fixture.h"

namespace orv {
namespace {

std::vector<std::vector<StatusCode>> reported;

std::vector<StatusCode> CodesOf(const StatusObject* chain) {
  std::vector<StatusCode> codes;
  for (; chain != nullptr; chain = chain->next) codes.push_back(chain->code);
  return codes;
}

class DeviceRecords : public test::ChangerTestOn<test::ScdTest> {
 protected:
  void SetUp() override {
    ChangerTestOn::SetUp();
    platform::VtlTopology t;
    t.devices.push_back(test::Drive(0, 5, "DA"));
    t.devices.push_back(test::Drive(0, 6, "DB"));
    t.devices.push_back(test::ChangerDevice(0, 4, 0, "HP", "C1100"));
    t.changers.push_back(test::ChangerRecord(2, 20, 10, {0, 1}, 0));
    CreateLibrary(t);
    session_ = MD_NewSession();
    ASSERT_TRUE(ALD_BindDriver(ORV_ALDRV_DIR, kJobControllerOrdinals, &driver_).ok());
    ASSERT_TRUE(ALD_FillDriverContext(session_, &driver_, &context_).ok());
    db_ = MakeScd();
    table_ = DB_NewDeviceTable(db_, kDeviceKey);
    reported.clear();
    STATUS_SetReporter(&reporter_);
    router_ = EH_SetStatusRouter([](StatusReporter*, StatusObject* chain) {
      reported.push_back(CodesOf(chain));
      return chain->code;
    });
  }
  void TearDown() override {
    EH_SetStatusRouter(router_);
    STATUS_SetReporter(nullptr);
    DB_DeleteTable(table_);
    CloseSession();
    ALD_UnbindDriver(&driver_);
    ChangerTestOn::TearDown();
  }

  DbDeviceRecord Drive(const char* name, uint8_t id, bool sequential = true) {
    DbDeviceRecord r{};
    std::strncpy(r.logical_name, name, sizeof r.logical_name);
    std::strncpy(r.location, name, sizeof r.location - 1);
    r.id = id;
    r.is_sequential = sequential ? 1 : 0;
    r.drive_mapping = kDeviceNoDriveLetter;
    return r;
  }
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
    return DB_AttachDeviceChanger(table_, &context_, &keep);
  }
  Status AttachDrive(const DbDeviceRecord& r, uint32_t keep = 1) {
    DB_PutDevice(table_, r);
    return DB_AttachDeviceDrive(table_, &context_, &keep);
  }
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
  EXPECT_EQ(ald->search_start, 2u);
  EXPECT_EQ(ald->cleaning_slot, 9);
  EXPECT_EQ(ald->drives->count, 2u);

  // Known already (MD-7): the range and the cleaning slot are set again.
  ASSERT_TRUE(AttachChanger(Loader(1, 5, kDeviceNoCleaningSlot)).ok());
  EXPECT_EQ(OnlyChanger(), ald);
  EXPECT_EQ(ald->low_restriction, 1u);
  EXPECT_EQ(ald->high_restriction, 5u);
  EXPECT_EQ(ald->cleaning_slot, -1);
}

TEST_F(DeviceRecords, AFailingRestrictionLeavesTheCleaningSlotAndAppendsDb5) {
  ASSERT_TRUE(AttachDrive(Drive("DA", 5)).ok());
  ASSERT_TRUE(AttachDrive(Drive("DB", 6)).ok());
  ASSERT_TRUE(AttachChanger(Loader(0, 9, 4)).ok());
  Status status = AttachChanger(Loader(3, 10, 6));
  EXPECT_EQ(CodesOf(status.get()), (std::vector<StatusCode>{kMdSlotRange, kDbDeviceNotAttached}));
  EXPECT_EQ(status->arguments[0].value, 10u);
  EXPECT_EQ(OnlyChanger()->cleaning_slot, 4);
  EXPECT_TRUE(reported.empty());
}

TEST_F(DeviceRecords, WithKeepFailuresZeroAFailureIsReportedOnceAndZeroReturned) {
  // The changer's drives have no media devices yet: MD-5.
  EXPECT_TRUE(AttachChanger(Loader(0, 9, 4), 0).ok());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], (std::vector<StatusCode>{kMdNoMediaDevice, kDbDeviceNotAttached}));
  EXPECT_EQ(session_->changers->count, 0u);
  EXPECT_TRUE(AttachDrive(Drive("DX", 9), 0).ok());  // nothing at target 9
  EXPECT_EQ(reported.size(), 2u);
}

TEST_F(DeviceRecords, TheContextNeedsTheDriversRestrictionAndTable) {
  AldDriverTable mover;
  ASSERT_TRUE(ALD_BindDriver(ORV_ALDRV_DIR, kDataMoverOrdinals, &mover).ok());
  DeviceDriverContext context{};
  EXPECT_EQ(ALD_FillDriverContext(session_, &mover, &context).code(), kWin32ProcNotFound);
  ALD_UnbindDriver(&mover);
}

}  // namespace
}  // namespace orv
