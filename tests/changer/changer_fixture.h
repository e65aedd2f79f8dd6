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
#include "tests/database/core/db_test_fixture.h"  // FakeClock
#include "tests/helpers/test_env.h"

namespace orv::test {

// Builds small virtual tape libraries for gtest fixtures and works them through a media driver
// session. The free functions put together a topology, which CreateLibrary writes to the scratch
// directory and keeps in topology_; OpenSession then scans it, and Attach binds a changer in it.
// That order matters, because the later steps look up scanned devices and element numbers in
// topology_. Insert and StoreLabel change the library's stored state in transactions, while State
// and MediumAt read a copy. Moves and NewTrace share one read offset into the trace, so lines
// returned by one call are gone for the next.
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

// Leaves name and description at their defaults, so a changer cannot be picked by name in
// OpenSession's `without` list as a drive can.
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

// A changer record: element 0 the import/export element (when it has one),
// drives from 1, slots from `first_slot`.
inline platform::VtlChanger ChangerRecord(uint32_t device, uint32_t row, uint32_t slots,
                                          std::vector<uint8_t> drive_devices, uint32_t flags,
                                          bool import_export = true, int32_t first_slot = 16) {
  platform::VtlChanger c;
  c.device = device;
  c.row = row;
  c.slots = slots;
  c.drives = static_cast<uint32_t>(drive_devices.size());
  c.first_slot = first_slot;
  // Element 0 is a real address, so -1 is what marks a changer with no import/export element.
  c.import_export = import_export ? 0 : -1;
  c.first_drive = 1;
  c.flags = flags;
  // Each entry is an index into the topology's device list, not a SCSI target: HpLibrary passes 0,
  // 1, 2 for the drives at targets 5, 6, 7.
  for (size_t i = 0; i < drive_devices.size(); ++i) c.drive_devices[i] = drive_devices[i];
  return c;
}

// An HP C11 (it reports its drives) at adapter 0, target 4, with drives
// DA, DB, DC at targets 5, 6, 7 on elements 1, 2, 3.
inline platform::VtlTopology HpLibrary(uint32_t drive_count, uint32_t slots, uint32_t flags = 0,
                                       bool import_export = true, int32_t first_slot = 16) {
  platform::VtlTopology t;
  std::vector<uint8_t> drives;
  // Three names are all there are, so drive_count must not exceed 3.
  const char* names[] = {"DA", "DB", "DC"};
  for (uint8_t i = 0; i < drive_count; ++i) {
    t.devices.push_back(Drive(0, static_cast<uint8_t>(5 + i), names[i]));
    drives.push_back(i);
  }
  // The changer's device goes in after the drives. That keeps drive i at device index i and puts
  // the changer at index drive_count, the number handed to ChangerRecord below: with two drives,
  // DA is 0, DB is 1 and the changer is 2.
  t.devices.push_back(ChangerDevice(0, 4, 0, "HP", "C1100"));
  t.changers.push_back(
      ChangerRecord(drive_count, 20, slots, drives, flags, import_export, first_slot));
  return t;
}

// On top of another fixture when a test needs both (a database, say).
template <class Base = ::testing::Test>
class ChangerTestOn : public Base {
 protected:
  // Both environment variables must be set before a session is opened, so derived fixtures call
  // this first and open theirs afterwards.
  void SetUp() override {
    Base::SetUp();
    vtl_ = scratch_.File("vtl");
    ::setenv("ORV_VTL_DIR", vtl_.c_str(), 1);
    ::setenv("ORV_LOCKDIR", scratch_.File("locks").c_str(), 1);
  }
  void TearDown() override {
    // The session goes first, while the base fixture is still up. Then the clock is reset, so that
    // one installed by a test does not carry over into the next.
    CloseSession();
    platform::SetClock(nullptr);
    Base::TearDown();
  }

  void CreateLibrary(const platform::VtlTopology& topology) {
    topology_ = topology;
    ASSERT_EQ(platform::VtlCreateLibrary(vtl_, topology), 0u);
  }

  // A new session that knows every SCSI device and has a media device for
  // every drive (but those named in `without`).
  void OpenSession(const std::vector<std::string>& without = {}) {
    // CreateLibrary has to come first: the scan's library_index values are used below as indexes
    // into topology_.devices.
    session_ = MD_NewSession();
    ASSERT_NE(session_, nullptr);
    ASSERT_TRUE(MD_ScanScsiBuses(session_, MD_ScanDefaults()).ok());
    for (uint32_t i = 0; i < session_->scsi_devices->count; ++i) {
      ScsiDevice* scsi = nullptr;
      ASSERT_TRUE(CL_Get(session_->scsi_devices, i, &scsi).ok());
      const std::string& name = topology_.devices[static_cast<size_t>(scsi->library_index)].name;
      bool skip = false;
      for (const std::string& w : without) skip = skip || w == name;
      // The probe stands on the left of the &&, so it also runs for a drive named in `without`;
      // such a drive is probed but gets no media device.
      if (SD_Probe(scsi) && !skip) {
        MediaDevice* device = nullptr;
        ASSERT_TRUE(MD_NewMediaDevice(session_, scsi, &device).ok());
      }
    }
  }

  void CloseSession() {
    // Makes a second call harmless. A derived TearDown may close the session early, and the base
    // TearDown then closes it again.
    if (session_ == nullptr) return;
    for (uint32_t i = 0; i < session_->changers->count; ++i) {
      Ald* ald = nullptr;
      if (CL_Get(session_->changers, i, &ald).ok()) ALD_Delete(ald);
    }
    // The changers were deleted just above, so the list is emptied before the session closes and
    // holds no pointers to freed objects.
    CL_Clear(session_->changers);
    MD_CloseSession(session_);
    session_ = nullptr;
  }

  Status Attach(uint8_t adapter, uint8_t target, uint8_t lun, Ald** ald) {
    // The driver takes target, lun, adapter, while this helper takes adapter, target, lun. All
    // three are uint8_t, so the compiler would not notice a swap.
    return MD_AttachChanger(session_, VLX_c_SupportedChangers(), target, lun, adapter, ald);
  }

  MediaDevice* DeviceNamed(const char* name) { return MD_DeviceByName(session_, name); }

  // Puts a new medium at an element of changer 0 (drives: by drive index
  // with `drive` set). condition: platform::kVtlBlank ... kVtlCleaning.
  uint32_t Insert(int32_t element, uint16_t condition, const std::string& header = "",
                  const std::string& bar_code = "", bool drive = false) {
    uint32_t medium = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // method returns the medium number.
    EXPECT_EQ(platform::VtlTransact(vtl_,
                                    [&](platform::VtlState& state, bool* write) -> uint32_t {
                                      // Media are numbered in order of insertion, and the number
                                      // is taken inside the transaction. It is captured by
                                      // reference because the image created below must carry the
                                      // same number as the element, which is what ties the two
                                      // together.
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
    // The label is stored with the element and not with the medium's image. Passing false to
    // Element makes `element` a changer address, as in MediumAt.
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

  // Returns a snapshot: changing it does not change the library, and it does not follow later
  // moves.
  platform::VtlState State() {
    platform::VtlState state;
    EXPECT_EQ(platform::VtlReadState(vtl_, &state), 0u);
    return state;
  }
  // The medium at an element of changer 0 (0: empty).
  uint32_t MediumAt(int32_t element) {
    // The copy is named because Element returns a reference into the state it is given. Drive
    // addresses work too: in HpLibrary, element 2 is drive DB.
    platform::VtlState state = State();
    return Element(state, element, false).medium;
  }

  // The trace lines written since the last call, without time and process.
  std::vector<std::string> NewTrace() {
    std::vector<std::string> lines;
    FILE* f = std::fopen((vtl_ + "/trace.log").c_str(), "r");
    // With no trace written yet the result is empty and the offset stays where it was.
    if (f == nullptr) return lines;
    std::fseek(f, static_cast<long>(trace_offset_), SEEK_SET);
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // "<seconds> <process id> <text>"
      const size_t first = text.find(' ');
      // Cuts after the second space: in "12 345 text" the spaces are at 2 and 6, so the text from
      // 7 on is kept. A line with fewer than two spaces is kept whole.
      const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
      lines.push_back(second == std::string::npos ? text : text.substr(second + 1));
    }
    // Taken after the last read, so the next call starts where this one stopped.
    trace_offset_ = static_cast<size_t>(std::ftell(f));
    std::fclose(f);
    return lines;
  }

  // Finds the record behind an element. With drive_index set, `element` counts drives from 0;
  // otherwise it is a changer address, which may belong to a drive or to another element. The
  // reference points into `state`, so a change reaches the library only when that state belongs to
  // a transaction that asks for a write.
  platform::VtlElement& Element(platform::VtlState& state, int32_t element, bool drive_index) {
    if (drive_index) {
      // Without a changer the drives' records follow their order.
      const int32_t record =
          topology_.changers.empty()
              ? element
              : platform::VtlDriveRecord(topology_, 0, static_cast<uint32_t>(element));
      EXPECT_GE(record, 0);
      // A record of -1 becomes a huge index here, so at() throws instead of reading outside the
      // vector.
      return state.drives.at(static_cast<size_t>(record));
    }
    bool is_drive = false;
    const int32_t record = platform::VtlElementRecord(topology_, 0, element, &is_drive);
    EXPECT_GE(record, 0);
    return is_drive ? state.drives.at(static_cast<size_t>(record))
                    : state.elements.at(static_cast<size_t>(record));
  }

  ScratchDir scratch_;
  std::string vtl_;
  // Must match the library on disk, since element addresses are turned into records through this
  // copy.
  platform::VtlTopology topology_;
  MdSession* session_ = nullptr;
  size_t trace_offset_ = 0;
};
using ChangerTest = ChangerTestOn<>;

// The HP library above, attached, every drive reserved, and its display
// codes recorded.
class OneChangerTest : public ChangerTest {
 protected:
  // Tests call this themselves instead of getting it from SetUp, so that each can choose its
  // flags, slots and drives.
  void Build(uint32_t flags, uint32_t slots = 10, bool import_export = true,
             int32_t first_slot = 16, uint32_t drive_count = 3) {
    const char* names[] = {"DA", "DB", "DC"};
    CreateLibrary(HpLibrary(drive_count, slots, flags, import_export, first_slot));
    OpenSession();
    ASSERT_TRUE(Attach(0, 4, 0, &ald_).ok());
    for (uint32_t i = 0; i < drive_count; ++i) {
      drive_[i] = DeviceNamed(names[i]);
      ASSERT_TRUE(MD_TryLockDevice(drive_[i]).ok());
    }
    ALD_SetDisplayMethod(ald_, Record, &displays_);
    // Throws away the trace of the setup, so the first Moves() in a test starts with the test's
    // own moves.
    NewTrace();
  }

  // Static so that it can be passed as a plain function; `user` carries the displays_ vector given
  // to ALD_SetDisplayMethod.
  static void Record(void* user, uint32_t code) {
    static_cast<std::vector<uint32_t>*>(user)->push_back(code);
  }

  // Slots count from 0: with first_slot 16, slot 3 is element 19. Needs Build to have attached the
  // changer.
  int32_t Slot(uint32_t slot) const {
    return ald_->changer->first_slot + static_cast<int32_t>(slot);
  }

  // The changer's moves since the last call, as "move <from> -> <to>".
  std::vector<std::string> Moves() {
    std::vector<std::string> moves;
    for (const std::string& line : NewTrace()) {
      const size_t at = line.find("move ");
      // rfind with position 0 is a prefix test. Lines that fail it are dropped but still consumed,
      // so a later NewTrace() will not return them.
      if (line.rfind("changer ", 0) == 0 && at != std::string::npos)
        moves.push_back(line.substr(at));
    }
    return moves;
  }

  // Adds a scripted fault.
  void Fault(const std::string& command, int32_t element, uint32_t occurrence, uint32_t code,
             const std::string& text, uint32_t times = 0, int32_t drive = -1) {
    ASSERT_EQ(platform::VtlTransact(vtl_,
                                    [&](platform::VtlState& state, bool* write) -> uint32_t {
                                      platform::VtlFault f;
                                      f.command = command;
                                      f.element = element;
                                      f.occurrence = occurrence;
                                      f.code = code;
                                      f.text = text;
                                      f.times = times;
                                      f.drive = drive;
                                      // Appended to the faults already there, so several calls
                                      // build up a script in call order.
                                      state.faults.push_back(f);
                                      *write = true;
                                      return 0;
                                    }),
              0u);
  }

  // Not owned here: CloseSession deletes it through the session's list of changers.
  Ald* ald_ = nullptr;
  MediaDevice* drive_[3] = {};
  std::vector<uint32_t> displays_;
};

}  // namespace orv::test
