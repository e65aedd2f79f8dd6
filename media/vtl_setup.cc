/*
 * Builds and changes a virtual tape library on an operator's behalf: it creates the topology,
 * moves media in and out, sets cleaning marks, scripts faults and prints the contents. Places are
 * first resolved against the topology, which gives a drive or element record number. The change
 * itself then runs as a callback inside VtlTransact, which gets the state and a write flag to set
 * when something changed. Wrong arguments found in a callback travel out through a captured
 * status, apart from the library's error number. Insertions, removals and power cycles are traced
 * once the transaction has succeeded.
 */
#include "media/vtl_setup.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "media/md_codes.h"
#include "media/scsi_models.h"
#include "media/vtl_access.h"
#include "platform/clock.h"

namespace orv {
namespace {

using platform::VtlDevice;
using platform::VtlTopology;

// A failure of the library in `directory`, which the statuses name.
Status Fail(uint32_t error, const std::string& directory) {
  // Error 0 becomes the null status, which stands for success, so callers can return the result of
  // a platform call directly.
  return error != 0 ? VtlErrorStatus(error, directory) : nullptr;
}

Status BadArgument(const char* what) { return STATUS_New(kMdBadArgument, nullptr, "%s", what); }

// The number gives only the name and description, such as "D0" for 0; the changer argument is an
// index into the topology's changers, or kVtlNoChanger for a drive standing alone. A null type
// becomes an empty text.
VtlDevice Drive(uint8_t adapter, uint8_t target, uint8_t lun, uint32_t number, const char* type,
                uint8_t changer, uint32_t block_size) {
  VtlDevice d;
  d.adapter = adapter;
  d.target = target;
  d.lun = lun;
  d.kind = platform::kVtlKindDrive;
  d.vendor = "VIRTUAL";
  d.product = "TAPE DRIVE";
  d.revision = "1.0";
  d.type = type != nullptr ? type : "";
  char text[48];
  std::snprintf(text, sizeof text, "D%u", static_cast<unsigned>(number));
  d.name = text;
  std::snprintf(text, sizeof text, "Virtual tape drive %u", static_cast<unsigned>(number));
  d.description = text;
  d.block_size = block_size;
  d.changer = changer;
  return d;
}

// The number of drive records: one a drive device, with or without changer.
uint32_t DriveCount(const VtlTopology& topology) {
  uint32_t drives = 0;
  for (const VtlDevice& d : topology.devices) drives += d.kind == platform::kVtlKindDrive ? 1 : 0;
  return drives;
}

// "drive 7 (the library has drives 0 to 1)": a drive the library lacks.
Status NoSuchDrive(int32_t drive, uint32_t drives) {
  // No drive is worded apart because drives - 1 would wrap round for an unsigned 0.
  const std::string what =
      "drive " + std::to_string(drive) +
      (drives == 0 ? std::string(" (the library has no drive)")
                   : " (the library has drives 0 to " + std::to_string(drives - 1) + ")");
  return BadArgument(what.c_str());
}

// The element record of a place in the library, checking it.
Status Locate(const std::string& directory, const VtlPlace& place, bool* is_drive,
              int32_t* record) {
  VtlTopology topology;
  if (uint32_t error = platform::VtlReadTopology(directory, &topology); error != 0) {
    return Fail(error, directory);
  }
  if (place.changer < 0) {
    *is_drive = true;
    *record = place.drive;
    const uint32_t drives = DriveCount(topology);
    if (place.drive < 0 || static_cast<uint32_t>(place.drive) >= drives) {
      return NoSuchDrive(place.drive, drives);
    }
    return nullptr;
  }
  if (static_cast<size_t>(place.changer) >= topology.changers.size()) {
    const std::string what = "changer " + std::to_string(place.changer) + " (the library has " +
                             std::to_string(topology.changers.size()) + " changers)";
    return BadArgument(what.c_str());
  }
  const auto& c = topology.changers[place.changer];
  // A negative element stands for the changer's import/export element. If the changer has none,
  // that value is negative as well and is refused on the next line.
  int32_t element = place.element >= 0 ? place.element : c.import_export;
  if (element < 0) return BadArgument("the changer has no import/export element");
  *record =
      platform::VtlElementRecord(topology, static_cast<uint32_t>(place.changer), element, is_drive);
  if (*record >= 0) return nullptr;
  // The address lies outside the changer's layout, so the message lists what would have been
  // valid. With first_drive 1 and two drives it says "drives 1 to 2". Empty groups are worded
  // apart or left out, since their last address would fall below the first.
  std::string what = "element " + std::to_string(element) + " (changer " +
                     std::to_string(place.changer) + " has ";
  if (c.import_export >= 0) what += "import/export element " + std::to_string(c.import_export) + ", ";
  if (c.drives != 0) {
    what += "drives " + std::to_string(c.first_drive) + " to " +
            std::to_string(c.first_drive + static_cast<int32_t>(c.drives) - 1) + ", ";
  }
  what += c.slots == 0 ? std::string("no slot)")
                       : "slots " + std::to_string(c.first_slot) + " to " +
                             std::to_string(c.first_slot + static_cast<int32_t>(c.slots) - 1) +
                             ")";
  return BadArgument(what.c_str());
}

}  // namespace

// A negative row creates a library of drives without a changer. Otherwise the table row decides
// where the drives stand, so that the handler of that model can find them. The topology is built
// completely in memory and handed over in one call at the end, so a refused argument leaves
// nothing on disk.
Status VTL_CreateLibrary(const std::string& directory, const VtlLibraryOptions& options) {
  VtlTopology topology;
  auto rows = ScsiModelRows();
  uint32_t drives = options.drives;
  if (options.row < 0) {
    // At least one drive is made even when none is asked for. They take successive targets at LUN
    // 0, starting from the given one.
    for (uint32_t i = 0; i < std::max<uint32_t>(drives, 1); ++i) {
      topology.devices.push_back(Drive(options.adapter, static_cast<uint8_t>(options.target + i), 0,
                                       i, "ha", platform::kVtlNoChanger, options.block_size));
    }
    return Fail(platform::VtlCreateLibrary(directory, topology), directory);
  }
  if (static_cast<size_t>(options.row) >= rows.size()) {
    const std::string what = "row " + std::to_string(options.row) +
                             " (the supported-changer table has rows 0 to " +
                             std::to_string(rows.size() - 1) + ")";
    return BadArgument(what.c_str());
  }
  const ScsiModelRow& row = rows[options.row];
  // Zero asks for the default: one drive for a model that serves exactly one, two for the others.
  // For a one-drive model a larger request is lowered to 1 without an error.
  if (drives == 0) drives = row.one_drive != 0 ? 1 : 2;
  if (row.one_drive != 0) drives = 1;
  // Checked before the loop below fills drive_devices, which is indexed by drive.
  if (drives > platform::kVtlMaxDrivesPerChanger) return BadArgument("drives");
  // With offset 0 the drive has the changer's own target. The drive takes LUN 0, so the changer
  // must move to LUN 1 or both would have the same address.
  bool lun_split = row.placement == DrivePlacement::kTargetOffset && row.offset == 0;
  VtlDevice changer;
  changer.adapter = options.adapter;
  changer.target = options.target;
  changer.lun = lun_split ? 1 : 0;
  changer.kind = platform::kVtlKindChanger;
  changer.vendor = row.vendor;
  changer.product = options.product.empty() ? row.product : options.product;
  changer.revision = "0001";
  changer.description = std::string(row.vendor) + " " + changer.product;
  // The changer goes in first, which makes it device 0, as record.device says; the drives follow
  // from device 1.
  topology.devices.push_back(changer);
  platform::VtlChanger record;
  record.device = 0;
  record.row = static_cast<uint32_t>(options.row);
  record.slots = options.slots;
  record.drives = drives;
  // Element addresses run on without gaps: import/export, drives, slots. With first_element 0, an
  // import/export element and two drives, these get 0, then 1 and 2, and the slots begin at 3.
  // Without the import/export element the drives get 0 and 1 and the slots begin at 2.
  int32_t next = options.first_element;
  record.import_export = options.import_export ? next++ : -1;
  record.first_drive = next;
  record.first_slot = next + static_cast<int32_t>(drives);
  record.flags = (options.two_sided ? platform::kVtlTwoSided : 0) |
                 (options.bar_code_reader ? platform::kVtlBarCodeReader : 0) |
                 (options.drives_must_eject ? platform::kVtlDrivesMustEject : 0);
  // Rows without a type text still need one for their drives, so they get "ha".
  const char* type = row.type != nullptr ? row.type : "ha";
  for (uint32_t i = 0; i < drives; ++i) {
    uint8_t adapter = options.adapter;
    // Drives stand directly above the changer unless the placement says otherwise: a changer at
    // target 4 has its drives at 5 and 6. The value is kept as an int so that results outside a
    // byte can still be seen.
    int target = options.target + 1 + static_cast<int>(i);
    switch (row.placement) {
      case DrivePlacement::kTargetOffset:
        target = options.target + row.offset;
        break;
      case DrivePlacement::kReportedAnyAdapter:
        // Only the second drive moves to the next adapter, and it keeps its target. This gives a
        // library whose drives can't be found by searching the changer's adapter alone.
        if (options.drive_on_next_adapter && i == 1) adapter = static_cast<uint8_t>(adapter + 1);
        break;
      default:
        break;
    }
    // An offset of -1 with the changer at target 0 gives -1, which the cast to uint8_t would turn
    // into 255.
    if (target < 0 || target > 255) return BadArgument("target");
    record.drive_devices[i] = static_cast<uint8_t>(topology.devices.size());
    topology.devices.push_back(
        Drive(adapter, static_cast<uint8_t>(target), 0, i, type, 0, options.block_size));
  }
  // These share the drives' type but belong to no changer, so a search by type meets more devices
  // than the changer serves. Their numbers continue after the drives', and they count as drive
  // records too.
  for (uint8_t i = 0; i < options.extra_type_devices; ++i) {
    topology.devices.push_back(Drive(options.adapter, static_cast<uint8_t>(options.target + 9 + i),
                                     0, drives + i, type, platform::kVtlNoChanger,
                                     options.block_size));
  }
  topology.changers.push_back(record);
  return Fail(platform::VtlCreateLibrary(directory, topology), directory);
}

// Puts a medium into an empty place, creating its image when medium.medium is 0 and otherwise
// using the given number. On success *number is the medium's number.
Status VTL_Insert(const std::string& directory, const VtlPlace& place,
                  const VtlMediumOptions& medium, uint32_t* number) {
  *number = 0;
  bool is_drive = false;
  int32_t record = -1;
  if (Status status = Locate(directory, place, &is_drive, &record); !status.ok()) return status;
  // The options are checked for an existing medium as well. An early-warning zone as large as the
  // capacity passes; one byte more doesn't.
  if (medium.capacity == 0 || medium.early_warning > medium.capacity || medium.block_size == 0) {
    const std::string what = "capacity " + std::to_string(medium.capacity) +
                             " with an early-warning zone of " +
                             std::to_string(medium.early_warning) + " bytes and blocks of " +
                             std::to_string(medium.block_size) +
                             " (the capacity must be above 0 and at least the zone)";
    return BadArgument(what.c_str());
  }
  Status failure;
  uint32_t error = platform::VtlTransact(directory, [&](platform::VtlState& state, bool* write) {
    auto& list = is_drive ? state.drives : state.elements;
    // The record number came from the topology, while this list comes from the state. If the two
    // disagree the library is reported as damaged instead of being indexed past its end.
    if (static_cast<size_t>(record) >= list.size()) return platform::kVtlDamaged;
    platform::VtlElement& e = list[record];
    // Medium 0 marks an empty place. The refusal returns 0 with the write flag untouched, so it
    // isn't taken for a library error; the reason goes out through failure.
    if (e.medium != 0) {
      failure = BadArgument("the place is full");
      return 0u;
    }
    uint32_t id = medium.medium;
    if (id == 0) {
      // Numbers are handed out from a counter in the state, so the raised counter must be stored
      // along with the place that holds the new medium.
      id = state.next_medium++;
      platform::VtlImage image;
      platform::VtlImageHeader& h = image.header;
      h.medium = id;
      h.kind = medium.kind;
      h.condition = medium.condition;
      h.capacity = medium.capacity;
      h.early_warning = medium.early_warning;
      h.block_size = medium.block_size;
      h.flags = medium.remaining_unknown ? platform::kVtlRemainingUnknown : 0;
      // Only a formatted medium gets a header text, cut to 63 characters, a format time and an
      // identity.
      if (medium.condition == platform::kVtlFormatted) {
        h.header_text = medium.header.substr(0, 63);
        h.format_time = static_cast<uint32_t>(platform::CurrentClock().NowSeconds());
        std::random_device random;
        // The first four identity bytes are the medium number, lowest byte first, so 258 gives 2,
        // 1, 0, 0. The other eight are random, which keeps media with equal numbers in different
        // libraries apart.
        for (int i = 0; i < 4; ++i) h.identity[i] = static_cast<uint8_t>(id >> (8 * i));
        for (int i = 4; i < 12; ++i) h.identity[i] = static_cast<uint8_t>(random());
      }
      // The image is made before the place refers to it, and a failure here leaves the place as it
      // was.
      if (uint32_t image_error = platform::VtlCreateImage(directory, image); image_error != 0) {
        return image_error;
      }
    }
    // The record is reset so that nothing of its earlier state, such as labels or the ejected
    // flag, clings to the new medium. A drive's counters and cleaning mark describe the drive and
    // are carried over, with the load counted.
    platform::VtlElement before = e;
    e = platform::VtlElement{};
    e.medium = id;
    e.bar_code = medium.bar_code.substr(0, 32);
    if (is_drive) {
      e.load_count = before.load_count + 1;
      e.clean_count = before.clean_count;
      e.drive_flags = before.drive_flags & platform::kVtlNeedsCleaning;
    }
    *write = true;
    *number = id;
    return 0u;
  });
  // This comes before the error number, which is 0 when the callback refused the place.
  if (!failure.ok()) return failure;
  if (error == 0) {
    platform::VtlTrace(directory, "operator insert medium " + std::to_string(*number) +
                                      (is_drive ? " into drive " : " at element record ") +
                                      std::to_string(record));
  }
  return Fail(error, directory);
}

// Empties a place and reports the medium that was in it. The medium's image isn't touched, so its
// number can be given to VTL_Insert again.
Status VTL_TakeOut(const std::string& directory, const VtlPlace& place, uint32_t* number) {
  *number = 0;
  bool is_drive = false;
  int32_t record = -1;
  if (Status status = Locate(directory, place, &is_drive, &record); !status.ok()) return status;
  Status failure;
  uint32_t error = platform::VtlTransact(directory, [&](platform::VtlState& state, bool* write) {
    auto& list = is_drive ? state.drives : state.elements;
    if (static_cast<size_t>(record) >= list.size()) return platform::kVtlDamaged;
    platform::VtlElement& e = list[record];
    if (e.medium == 0) {
      failure = BadArgument("the place holds no medium");
      return 0u;
    }
    *number = e.medium;
    // Saved before the reset because they belong to the place and not to the medium. Unlike an
    // insertion, a removal doesn't raise the load count.
    uint32_t loads = e.load_count;
    uint32_t cleanings = e.clean_count;
    uint32_t flags = e.drive_flags & platform::kVtlNeedsCleaning;
    e = platform::VtlElement{};
    e.load_count = loads;
    e.clean_count = cleanings;
    e.drive_flags = flags;
    *write = true;
    return 0u;
  });
  if (!failure.ok()) return failure;
  if (error == 0) {
    platform::VtlTrace(directory, "operator take out medium " + std::to_string(*number));
  }
  return Fail(error, directory);
}

// The drive is a drive record number, not an element address. It is checked against the topology
// first, so that a wrong number gets a message with the valid range and not a damage report.
Status VTL_MarkNeedsCleaning(const std::string& directory, int32_t drive, bool needs) {
  VtlTopology topology;
  if (uint32_t error = platform::VtlReadTopology(directory, &topology); error != 0) {
    return Fail(error, directory);
  }
  const uint32_t drives = DriveCount(topology);
  if (drive < 0 || static_cast<uint32_t>(drive) >= drives) return NoSuchDrive(drive, drives);
  uint32_t error = platform::VtlTransact(directory, [&](platform::VtlState& state, bool* write) {
    if (drive < 0 || static_cast<size_t>(drive) >= state.drives.size())
      return platform::kVtlDamaged;
    auto& flags = state.drives[drive].drive_flags;
    // Only the cleaning bit changes; the drive's other flags stay.
    flags = needs ? (flags | platform::kVtlNeedsCleaning) : (flags & ~platform::kVtlNeedsCleaning);
    *write = true;
    return 0u;
  });
  return Fail(error, directory);
}

// Clears the labels not marked to be kept, in drives and elements alike, and counts the cycle.
// Media, load counts and drive flags stay as they are.
Status VTL_PowerCycle(const std::string& directory) {
  uint32_t error = platform::VtlTransact(directory, [&](platform::VtlState& state, bool* write) {
    for (auto* list : {&state.drives, &state.elements}) {
      for (auto& e : *list) {
        for (auto& label : e.labels) {
          if ((label.flags & platform::kVtlLabelKeep) == 0) label = platform::VtlLabel{};
        }
      }
    }
    ++state.power_cycles;
    *write = true;
    return 0u;
  });
  if (error == 0) platform::VtlTrace(directory, "operator power cycle");
  return Fail(error, directory);
}

// The fault is appended, and VtlTakeFault searches from the front, so of two faults ready to fire
// on the same command the one added earlier goes first.
Status VTL_AddFault(const std::string& directory, const platform::VtlFault& fault) {
  Status failure;
  uint32_t error = platform::VtlTransact(directory, [&](platform::VtlState& state, bool* write) {
    // A full list is refused without setting the write flag.
    if (state.faults.size() >= platform::kVtlMaxFaults) {
      failure = BadArgument("too many faults");
      return 0u;
    }
    state.faults.push_back(fault);
    *write = true;
    return 0u;
  });
  if (!failure.ok()) return failure;
  return Fail(error, directory);
}

// The text is cleared at the start and stays empty when the topology or the state can't be read.
// Devices come first with their drive records, then each changer's import/export element and
// slots, then the pending faults.
Status VTL_Describe(const std::string& directory, std::string* text) {
  text->clear();
  VtlTopology topology;
  platform::VtlState state;
  if (uint32_t error = platform::VtlReadTopology(directory, &topology); error != 0)
    return Fail(error, directory);
  if (uint32_t error = platform::VtlReadState(directory, &state); error != 0) {
    return Fail(error, directory);
  }
  // Shared by the lambda and the loops; snprintf cuts a longer line to fit.
  char line[256];
  auto describe = [&](const char* what, int32_t address, const platform::VtlElement& e) {
    std::snprintf(line, sizeof line, "%s %d: medium %u bar code \"%s\" labels \"%s\" \"%s\"%s%s\n",
                  what, address, e.medium, e.bar_code.c_str(), e.labels[1].text.c_str(),
                  e.labels[0].text.c_str(),
                  (e.drive_flags & platform::kVtlNeedsCleaning) != 0 ? " needs cleaning" : "",
                  (e.drive_flags & platform::kVtlEjected) != 0 ? " ejected" : "");
    *text += line;
  };
  // Advances only on drive devices, which keeps it in step with the record numbers the other calls
  // take.
  int32_t drive_record = 0;
  for (const auto& d : topology.devices) {
    std::snprintf(
        line, sizeof line, "device %u,%u,%u %s \"%s\" \"%s\" type \"%s\"%s%s\n", d.adapter,
        d.target, d.lun, d.kind == platform::kVtlKindDrive ? "drive" : "changer", d.vendor.c_str(),
        d.product.c_str(), d.type.c_str(), d.name.empty() ? "" : " name ", d.name.c_str());
    *text += line;
    if (d.kind == platform::kVtlKindDrive &&
        static_cast<size_t>(drive_record) < state.drives.size()) {
      describe("  drive record", drive_record, state.drives[drive_record]);
      ++drive_record;
    }
  }
  for (uint32_t c = 0; c < topology.changers.size(); ++c) {
    const auto& changer = topology.changers[c];
    if (changer.import_export >= 0) {
      bool is_drive = false;
      int32_t r = platform::VtlElementRecord(topology, c, changer.import_export, &is_drive);
      // A negative record means the address has no element, and the size check covers a state with
      // fewer records than the topology calls for. Such places are left out of the listing.
      if (r >= 0 && static_cast<size_t>(r) < state.elements.size()) {
        describe("import/export element", changer.import_export, state.elements[r]);
      }
    }
    for (uint32_t s = 0; s < changer.slots; ++s) {
      int32_t address = changer.first_slot + static_cast<int32_t>(s);
      bool is_drive = false;
      int32_t r = platform::VtlElementRecord(topology, c, address, &is_drive);
      if (r >= 0 && static_cast<size_t>(r) < state.elements.size()) {
        describe("slot element", address, state.elements[r]);
      }
    }
  }
  // Lists what is still pending, since a fault that has fired for the last time is erased by
  // VtlTakeFault.
  for (const auto& f : state.faults) {
    std::snprintf(line, sizeof line, "fault %s element %d drive %d at %u code 0x%X\n",
                  f.command.c_str(), f.element, f.drive, f.occurrence, f.code);
    *text += line;
  }
  return nullptr;
}

}  // namespace orv
