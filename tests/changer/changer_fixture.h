// A virtual tape library in a scratch directory with one media driver
// session over it, for the changer driver's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "changer/ald.h"
#include "changer/device/media_device_helpers.h"
#include "media/media_driver.h"
#include "platform/clock.h"
#include "platform/vtl.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

inline platform::VtlDevice Drive(uint8_t adapter, uint8_t target, const std::string& name,
                                 const std::string& type = "ha") {
  platform::VtlDevice d;
  d.adapter = adapter;
  d.target = target;
  d.lun = 0;
  d.kind = platform::kVtlKindDrive;
  d.vendor = "VTLDRV";
  d.product = "TAPE " + name;
  d.revision = "0100";
  d.type = type;
  d.name = name;
  d.description = "Virtual drive " + name;
  return d;
}

inline platform::VtlDevice ChangerDevice(uint8_t adapter, uint8_t target, uint8_t lun,
                                         const std::string& vendor, const std::string& product) {
  platform::VtlDevice d;
  d.adapter = adapter;
  d.target = target;
  d.lun = lun;
  d.kind = platform::kVtlKindChanger;
  d.vendor = vendor;
  d.product = product;
  d.revision = "2.10";
  d.type = "ch";
  return d;
}

// A changer record: elements 0 the import/export element (when it has
// one), drives from 1, slots from 16.
inline platform::VtlChanger ChangerRecord(uint32_t device, uint32_t row, uint32_t slots,
                                          std::vector<uint8_t> drive_devices, uint32_t flags,
                                          bool import_export = true) {
  platform::VtlChanger c;
  c.device = device;
  c.row = row;
  c.slots = slots;
  c.drives = static_cast<uint32_t>(drive_devices.size());
  c.first_slot = 16;
  c.import_export = import_export ? 0 : -1;
  c.first_drive = 1;
  c.flags = flags;
  for (size_t i = 0; i < drive_devices.size(); ++i) c.drive_devices[i] = drive_devices[i];
  return c;
}

// A clock whose sleeps pass at once and advance its time.
class FakeClock : public platform::Clock {
 public:
  int64_t NowSeconds() override { return 1700000000 + static_cast<int64_t>(now_ / 1000); }
  uint64_t MonotonicMillis() override { return now_; }
  void SleepMillis(uint32_t ms) override {
    now_ += ms;
    sleeps.push_back(ms);
    if (on_sleep) on_sleep(ms);
  }
  uint64_t now_ = 0;
  std::vector<uint32_t> sleeps;
  std::function<void(uint32_t)> on_sleep;
};

class ChangerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vtl_ = scratch_.File("vtl");
    ::setenv("ORV_VTL_DIR", vtl_.c_str(), 1);
    ::setenv("ORV_LOCKDIR", scratch_.File("locks").c_str(), 1);
  }
  void TearDown() override {
    CloseSession();
    platform::SetClock(nullptr);
  }

  void CreateLibrary(const platform::VtlTopology& topology) {
    topology_ = topology;
    ASSERT_EQ(platform::VtlCreateLibrary(vtl_, topology), 0u);
  }

  // A new session that knows every SCSI device and has a media device for
  // every drive (but those named in `without`).
  void OpenSession(const std::vector<std::string>& without = {}) {
    session_ = MD_NewSession();
    ASSERT_NE(session_, nullptr);
    ASSERT_TRUE(MD_ScanScsiBuses(session_, MD_ScanDefaults()).ok());
    for (uint32_t i = 0; i < session_->scsi_devices->count; ++i) {
      ScsiDevice* scsi = nullptr;
      ASSERT_TRUE(CL_Get(session_->scsi_devices, i, &scsi).ok());
      const std::string& name = topology_.devices[static_cast<size_t>(scsi->library_index)].name;
      bool skip = false;
      for (const std::string& w : without) skip = skip || w == name;
      if (SD_Probe(scsi) && !skip) {
        MediaDevice* device = nullptr;
        ASSERT_TRUE(MD_NewMediaDevice(session_, scsi, &device).ok());
      }
    }
  }

  void CloseSession() {
    if (session_ == nullptr) return;
    for (uint32_t i = 0; i < session_->changers->count; ++i) {
      Ald* ald = nullptr;
      if (CL_Get(session_->changers, i, &ald).ok()) ALD_Delete(ald);
    }
    CL_Clear(session_->changers);
    MD_CloseSession(session_);
    session_ = nullptr;
  }

  Status Attach(uint8_t adapter, uint8_t target, uint8_t lun, Ald** ald) {
    return MD_AttachChanger(session_, VLX_c_SupportedChangers(), target, lun, adapter, ald);
  }

  MediaDevice* DeviceNamed(const char* name) { return MD_DeviceByName(session_, name); }

  // Puts a new medium at an element of changer 0 (drives: by drive index
  // with `drive` set). condition: platform::kVtlBlank ... kVtlCleaning.
  uint32_t Insert(int32_t element, uint16_t condition, const std::string& header = "",
                  const std::string& bar_code = "", bool drive = false) {
    uint32_t medium = 0;
    EXPECT_EQ(platform::VtlTransact(vtl_,
                                    [&](platform::VtlState& state, bool* write) -> uint32_t {
                                      medium = state.next_medium++;
                                      platform::VtlElement& e = Element(state, element, drive);
                                      e.medium = medium;
                                      e.bar_code = bar_code;
                                      *write = true;
                                      return 0;
                                    }),
              0u);
    platform::VtlImage image;
    image.header.medium = medium;
    image.header.condition = condition;
    image.header.header_text = header;
    image.header.capacity = 1 << 20;
    image.header.early_warning = 1 << 16;
    EXPECT_EQ(platform::VtlCreateImage(vtl_, image), 0u);
    return medium;
  }

  // Stores a label for (element, side) of changer 0.
  void StoreLabel(int32_t element, uint32_t side, const std::string& text, uint16_t flags) {
    ASSERT_EQ(platform::VtlTransact(vtl_,
                                    [&](platform::VtlState& state, bool* write) -> uint32_t {
                                      platform::VtlLabel& l =
                                          Element(state, element, false).labels[side];
                                      l.text = text;
                                      l.flags = flags;
                                      *write = true;
                                      return 0;
                                    }),
              0u);
  }

  platform::VtlState State() {
    platform::VtlState state;
    EXPECT_EQ(platform::VtlReadState(vtl_, &state), 0u);
    return state;
  }
  // The medium at an element of changer 0 (0: empty).
  uint32_t MediumAt(int32_t element) {
    platform::VtlState state = State();
    return Element(state, element, false).medium;
  }

  // The trace lines written since the last call, without time and process.
  std::vector<std::string> NewTrace() {
    std::vector<std::string> lines;
    FILE* f = std::fopen((vtl_ + "/trace.log").c_str(), "r");
    if (f == nullptr) return lines;
    std::fseek(f, static_cast<long>(trace_offset_), SEEK_SET);
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // "<seconds> <process id> <text>"
      const size_t first = text.find(' ');
      const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
      lines.push_back(second == std::string::npos ? text : text.substr(second + 1));
    }
    trace_offset_ = static_cast<size_t>(std::ftell(f));
    std::fclose(f);
    return lines;
  }

  platform::VtlElement& Element(platform::VtlState& state, int32_t element, bool drive_index) {
    if (drive_index) {
      return state.drives[static_cast<size_t>(platform::VtlDriveRecord(topology_, 0, element))];
    }
    bool is_drive = false;
    const int32_t record = platform::VtlElementRecord(topology_, 0, element, &is_drive);
    EXPECT_GE(record, 0);
    return is_drive ? state.drives[static_cast<size_t>(record)]
                    : state.elements[static_cast<size_t>(record)];
  }

  ScratchDir scratch_;
  std::string vtl_;
  platform::VtlTopology topology_;
  MdSession* session_ = nullptr;
  size_t trace_offset_ = 0;
};

}  // namespace orv::test
