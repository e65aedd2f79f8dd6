// The supported-changer table and the attach handlers of its models.
//
// The media driver layer picks a row for each changer it finds (vendor
// equal, product beginning with the row's text) and calls the row's handler,
// which makes the changer object through the SCSI layer, finds the media
// devices of the changer's drives where the model puts them, creates the Ald
// and appends it to the session's changers. A failed attach leaves nothing
// behind: the changer object made for it is deleted again.
#include <cstring>
#include <vector>

#include "changer/ald_internal.h"

namespace orv {
namespace {

using DriveList = std::vector<ScsiDevice*>;

// Used both for a drive that is not in the session's list and for a changer object that could not
// be made, so callers see one status for the two cases.
Status Missing() { return STATUS_New(kMdDrivesNotFound, nullptr, ""); }

// The SCSI device at (adapter, target, LUN 0) in the session's list.
ScsiDevice* DriveAt(MdSession* session, uint8_t adapter, int target) {
  // The target comes in as an int so that offsets can be checked before narrowing: 255 + 1 would
  // otherwise wrap to target 0, and 2 - 3 to 255.
  if (target < 0 || target > 255) return nullptr;
  ScsiDevice* device = nullptr;
  if (!MD_FindScsiDevice(session->scsi_devices, adapter, static_cast<uint8_t>(target), 0,
                         &device)) {
    return nullptr;
  }
  return device;
}

// The session's media device whose SCSI device satisfies `match`.
template <class Match>
MediaDevice* MediaDeviceWhere(MdSession* session, Match match) {
  DynArray* devices = session->media_devices;
  for (uint32_t i = 0; devices != nullptr && i < devices->count; ++i) {
    MediaDevice* device = nullptr;
    // The SCSI device is handed to match without a null test, so a predicate that looks inside it
    // has to test for null itself.
    if (CL_Get(devices, i, &device).ok() && device != nullptr && match(MD_DeviceScsi(device))) {
      return device;
    }
  }
  return nullptr;
}

// The records are pointers to the session's media devices, so destroying the list does not delete
// a device. Room for at least one record is asked for even when the changer reports no drives.
DynArray* NewDriveList(const ScsiChanger* changer) {
  const uint32_t room = changer->drive_count != 0 ? changer->drive_count : 1;
  return CL_NewOfRecords(room, room, sizeof(MediaDevice*));
}

Status Register(MdSession* session, Ald* ald) {
  ALD_SetDisplayMethod(ald, session->display, session->display_context);
  return CL_Append(session->changers, &ald);
}

// ALD_New and registration; a failed registration deletes the Ald.
Status Finish(MdSession* session, ScsiChanger* changer, DynArray* drives, uint16_t family) {
  // From here on the Ald stands for the changer object and the drive list, so a failed
  // registration goes through ALD_Delete and not through Abandon, which would dispose of them
  // separately.
  Ald* ald = ALD_New(changer, drives, family);
  Status status = Register(session, ald);
  if (!status.ok()) ALD_Delete(ald);
  return status;
}

// The way out between making the drive list and making the Ald. It takes the status through
// unchanged so that callers can clean up and return in one statement.
Status Abandon(ScsiChanger* changer, DynArray* drives, Status status) {
  CL_Destroy(drives);
  SD_DeleteChanger(changer);
  return status;
}

// Takes over the changer object: each path either deletes it or passes it to Finish, so callers
// must not touch it afterwards. The order of scsi_drives becomes the drive order of the Ald, which
// MALD_InDevice relies on.
Status BuildFromDrives(MdSession* session, ScsiChanger* changer, const DriveList& scsi_drives,
                       uint16_t family) {
  // Tested before the list is made, so the changer object is all there is to delete.
  if (changer->drive_count == 0) {
    SD_DeleteChanger(changer);
    return STATUS_New(kMdNoDrives, nullptr, "");
  }
  DynArray* drives = NewDriveList(changer);
  for (ScsiDevice* scsi : scsi_drives) {
    // Devices are compared by pointer, so scsi_drives must hold the session's own objects; a
    // second ScsiDevice made for the same address would not match.
    MediaDevice* device =
        MediaDeviceWhere(session, [scsi](const ScsiDevice* d) { return d == scsi; });
    // One drive without a media device gives up the whole changer, since a skipped entry would
    // shift the index of the drives after it.
    if (device == nullptr) {
      return Abandon(changer, drives, STATUS_New(kMdNoMediaDevice, nullptr, ""));
    }
    if (Status status = CL_Append(drives, &device); !status.ok()) {
      return Abandon(changer, drives, std::move(status));
    }
  }
  return Finish(session, changer, drives, family);
}

// The list gets exactly one entry whatever drive count the changer reports; a count of zero is
// still refused by BuildFromDrives.
Status AttachOneDrive(MdSession* session, ScsiChanger* changer, ScsiDevice* drive,
                      uint16_t family) {
  return BuildFromDrives(session, changer, DriveList{drive}, family);
}

// Asks the changer for the SCSI target of each drive element and looks up the media device there.
// Walking the elements upwards keeps entry n equal to element first_drive + n.
Status AttachReportedDrives(MdSession* session, ScsiChanger* changer, uint16_t family) {
  DynArray* drives = NewDriveList(changer);
  for (int32_t element = changer->first_drive; SD_IsDriveElement(changer, element); ++element) {
    uint8_t target = 0;
    if (const uint32_t code = SD_DriveAddress(changer, element, &target); code != 0) {
      return Abandon(changer, drives, STATUS_New(code, nullptr, ""));
    }
    // The changer reports a target but no adapter, so the drives are looked for on the changer's
    // own adapter at LUN 0. ALD_AttachAtl is the handler that searches further.
    const uint8_t adapter = static_cast<uint8_t>(changer->adapter.number);
    MediaDevice* device = MediaDeviceWhere(session, [&](const ScsiDevice* d) {
      return d != nullptr && SD_DeviceIsAt(d, target, 0, adapter);
    });
    if (device == nullptr) {
      return Abandon(changer, drives, STATUS_New(kMdNoMediaDevice, nullptr, ""));
    }
    if (Status status = CL_Append(drives, &device); !status.ok()) {
      return Abandon(changer, drives, std::move(status));
    }
  }
  return Finish(session, changer, drives, family);
}

// Lets a handler pass the result of an SD_New call straight in: null becomes the missing status,
// with nothing to delete.
Status AttachWithReportedDrives(MdSession* session, ScsiChanger* changer, uint16_t family) {
  if (changer == nullptr) return Missing();
  return AttachReportedDrives(session, changer, family);
}

// Finds the drives by device type among the SCSI devices on the changer's adapter whose target is
// higher than the changer's. They keep the order of the session's list, which becomes the drive
// order.
Status AttachByDeviceType(MdSession* session, ScsiChanger* changer, const char* type,
                          uint16_t family) {
  DriveList found;
  // Four is a starting capacity and not a limit on the drives found.
  found.reserve(4);
  DynArray* devices = session->scsi_devices;
  for (uint32_t i = 0; devices != nullptr && i < devices->count; ++i) {
    ScsiDevice* device = nullptr;
    if (!CL_Get(devices, i, &device).ok() || device == nullptr) continue;
    if (std::strcmp(SD_DeviceType(device), type) == 0 &&
        device->adapter == changer->adapter.number && device->target > changer->target) {
      found.push_back(device);
    }
  }
  // The number must fit exactly, as there is no other way to tell which devices belong to the
  // changer. With the changer at target 2 and two drives, matches at 3 and 4 are accepted, while a
  // third at 5 makes the attach fail.
  if (found.size() != changer->drive_count) {
    SD_DeleteChanger(changer);
    return Missing();
  }
  return BuildFromDrives(session, changer, found, family);
}

// One drive at target + offset: found first (MD-6 when missing, and no
// changer object is made), then the changer object, made by `make` with the
// drive's SCSI device.
template <class Make>
Status AttachDriveAtOffset(MdSession* session, uint8_t adapter, uint8_t target, int offset,
                           Make make, uint16_t family) {
  ScsiDevice* drive = DriveAt(session, adapter, target + offset);
  if (drive == nullptr) return Missing();
  ScsiChanger* changer = make(drive);
  // Nothing has to be undone here, because the drive belongs to the session's list.
  if (changer == nullptr) return Missing();
  return AttachOneDrive(session, changer, drive, family);
}

// The product identification of the device at the address ("" when none).
void ProbeProduct(uint8_t adapter, uint8_t target, uint8_t lun, char (&product)[kScsiProductSize]) {
  // Emptied first, so a caller that compares the text gets a defined "" when no device can be
  // made.
  product[0] = '\0';
  ScsiDevice* device = SD_NewDevice(target, lun, adapter);
  if (device == nullptr) return;
  // The device serves this one question and is deleted before the handler makes its changer object
  // for the same address.
  SD_ProductId(device, product);
  SD_DeleteDevice(device);
}

// ---- The handlers ---------------------------------------------------------------

Status ALD_AttachWangDat(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  // Offset 0 means that drive and changer share a target: the drive is looked up at LUN 0 and the
  // changer object is made for the LUN passed in.
  return AttachDriveAtOffset(
      session, adapter, target, 0,
      [&](ScsiDevice*) { return SD_NewWangDatChanger(target, lun, adapter); }, kFamily4mm);
}

Status ALD_AttachTapeworks(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  // The drive sits one target above the changer, so a changer at target 3 needs its drive at 4.
  return AttachDriveAtOffset(
      session, adapter, target, 1,
      [&](ScsiDevice* drive) { return SD_NewTapeworksChanger(target, lun, adapter, drive); },
      kFamily4mm);
}

Status ALD_AttachSpectra(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  char product[kScsiProductSize];
  ProbeProduct(adapter, target, lun, product);
  // The first character decides: product 4000 gives the 4 mm family, while 9000 and the STL-
  // models give 8 mm. A probe that found nothing also ends up as 8 mm.
  const uint16_t family = product[0] == '4' ? kFamily4mm : kFamily8mm;
  return AttachWithReportedDrives(session, SD_NewSpectraChanger(target, lun, adapter), family);
}

Status ALD_AttachSonyOsl(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  return AttachWithReportedDrives(session, SD_NewSonyOslChanger(target, lun, adapter),
                                  kFamilyOpticalDisk);
}

Status ALD_AttachNkk(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  return AttachWithReportedDrives(session, SD_NewNkkChanger(target, lun, adapter),
                                  kFamilyOpticalDisk);
}

Status ALD_AttachLago(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  ScsiChanger* changer = SD_NewLagoChanger(target, lun, adapter);
  if (changer == nullptr) return Missing();
  DriveList drives;
  // The drives are expected at the targets right after the changer: at target 2 with two drives
  // they are 3 and 4. The count comes from the changer object, so here it is made before the
  // drives are looked up and must be deleted when one is missing.
  for (uint32_t n = 1; n <= changer->drive_count; ++n) {
    ScsiDevice* drive = DriveAt(session, adapter, target + static_cast<int>(n));
    if (drive == nullptr) {
      SD_DeleteChanger(changer);
      return Missing();
    }
    drives.push_back(drive);
  }
  char product[kScsiProductSize];
  SD_ProductId(changer, product);
  // The fifth character tells the two listed models apart: LS-340L has a 4 there and becomes 4 mm,
  // LS-380L has an 8 and becomes 8 mm.
  const uint16_t family = product[4] == '4' ? kFamily4mm : kFamily8mm;
  return BuildFromDrives(session, changer, drives, family);
}

Status ALD_AttachIde(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  return AttachWithReportedDrives(session, SD_NewIdeChanger(target, lun, adapter),
                                  kFamilyOpticalDisk);
}

Status ALD_AttachHpC1553(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  // The changer object is also given the drive's SCSI device, which the lookup at the same target
  // supplies.
  return AttachDriveAtOffset(
      session, adapter, target, 0,
      [&](ScsiDevice* drive) { return SD_NewHpC1553Changer(target, lun, adapter, drive); },
      kFamily4mm);
}

Status ALD_AttachHpC11(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  return AttachWithReportedDrives(session, SD_NewHpC11Changer(target, lun, adapter),
                                  kFamilyOpticalDisk);
}

Status ALD_AttachExabyte218(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  // Uses the same changer object as ALD_AttachExabyte210; the two handlers differ in the media
  // family alone.
  return AttachWithReportedDrives(session, SD_NewExabyte210Changer(target, lun, adapter),
                                  kFamily4mm2);
}

Status ALD_AttachExabyte210(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  return AttachWithReportedDrives(session, SD_NewExabyte210Changer(target, lun, adapter),
                                  kFamily8mm2);
}

Status ALD_AttachExabyte120(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  ScsiChanger* changer = SD_NewExabyte120Changer(target, lun, adapter);
  if (changer == nullptr) return Missing();
  // This model's drives are found by type and position, not by asking the changer for their
  // addresses.
  return AttachByDeviceType(session, changer, "ha", kFamily8mm);
}

Status ALD_AttachExabyte10(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  ScsiDevice* only = nullptr;
  uint32_t count = 0;
  DynArray* devices = session->scsi_devices;
  for (uint32_t i = 0; devices != nullptr && i < devices->count; ++i) {
    ScsiDevice* device = nullptr;
    if (CL_Get(devices, i, &device).ok() && device != nullptr &&
        std::strcmp(SD_DeviceType(device), "ha") == 0) {
      // Holds the last match, so it is meaningful only together with a count of 1.
      only = device;
      ++count;
    }
  }
  // A single "ha" device in the session is taken as the drive whatever its adapter and target.
  // With none or several the choice would be open, so the drive must then be at the target after
  // the changer.
  ScsiDevice* drive = count == 1 ? only : DriveAt(session, adapter, target + 1);
  if (drive == nullptr) return Missing();
  ScsiChanger* changer = SD_NewExabyte10Changer(target, lun, adapter, drive);
  if (changer == nullptr) return Missing();
  return AttachOneDrive(session, changer, drive, kFamily8mm);
}

Status ALD_AttachDilog(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  // The drive is one target below the changer. A changer at target 0 gives -1, which DriveAt turns
  // into no drive.
  return AttachDriveAtOffset(
      session, adapter, target, -1,
      [&](ScsiDevice* drive) { return SD_NewDilogChanger(target, lun, adapter, drive); },
      kFamily4mm);
}

Status ALD_AttachTzChanger(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  return AttachDriveAtOffset(
      session, adapter, target, 0,
      [&](ScsiDevice*) { return SD_NewTzChanger(target, lun, adapter); }, kFamilyCartridge);
}

Status ALD_AttachBhtiQuad(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  // Shares the changer object of ALD_AttachExabyte120 but looks for another device type and
  // records the cartridge family.
  ScsiChanger* changer = SD_NewExabyte120Changer(target, lun, adapter);
  if (changer == nullptr) return Missing();
  return AttachByDeviceType(session, changer, "hi", kFamilyCartridge);
}

Status ALD_AttachAtl(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  ScsiChanger* changer = SD_NewAtlChanger(target, lun, adapter);
  if (changer == nullptr) return Missing();
  DriveList drives;
  // All drives are resolved to SCSI devices before a list is made, so a failure in this loop has
  // just the changer object to delete.
  for (int32_t element = changer->first_drive; SD_IsDriveElement(changer, element); ++element) {
    uint8_t drive_target = 0;
    if (const uint32_t code = SD_DriveAddress(changer, element, &drive_target); code != 0) {
      SD_DeleteChanger(changer);
      return STATUS_New(code, nullptr, "");
    }
    // Each drive is searched from the changer's own adapter upwards.
    ScsiDevice* drive = nullptr;
    // The first adapter with a device at the target wins. For a changer on adapter 1 of 3,
    // adapters 1 and 2 are tried and adapter 0 is not.
    for (uint32_t a = changer->adapter.number; drive == nullptr && a < session->adapter_count;
         ++a) {
      drive = DriveAt(session, static_cast<uint8_t>(a), drive_target);
    }
    if (drive == nullptr) {
      SD_DeleteChanger(changer);
      // A drive not found here gives the status for a missing media device, unlike the handlers
      // that return Missing for it.
      return STATUS_New(kMdNoMediaDevice, nullptr, "");
    }
    drives.push_back(drive);
  }
  return BuildFromDrives(session, changer, drives, kFamilyCartridge);
}

Status ALD_AttachArchivePython(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  return AttachDriveAtOffset(
      session, adapter, target, 0,
      [&](ScsiDevice* drive) { return SD_NewArchiveChanger(target, lun, adapter, drive); },
      kFamily4mm);
}

Status ALD_AttachAiwa(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  return AttachWithReportedDrives(session, SD_NewAiwaChanger(target, lun, adapter), kFamily4mm2);
}

Status ALD_AttachAdicVls(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  struct Model {
    const char* product;
    uint16_t family;
  };
  // The table row for this vendor matches any product beginning with VLS; this list then settles
  // the family and must name the product in full.
  static constexpr Model kModels[] = {{"VLS 4mm", kFamily4mm},
                                      {"VLS 8mm", kFamily8mm},
                                      {"VLS Optical", kFamilyOptical},
                                      {"END", 0}};
  char product[kScsiProductSize];
  ProbeProduct(adapter, target, lun, product);
  for (const Model& model : kModels) {
    // Stops at the end marker before its family of 0 could be used.
    if (std::strcmp(model.product, "END") == 0) break;
    if (std::strcmp(product, model.product) == 0) {
      return AttachWithReportedDrives(session, SD_NewAdicVlsChanger(target, lun, adapter),
                                      model.family);
    }
  }
  // A VLS product that is not listed, or a probe that found no device, ends here with no changer
  // object made.
  return Missing();
}

Status ALD_AttachAdicDat(MdSession* session, uint8_t adapter, uint8_t target, uint8_t lun) {
  // The drive is three targets below the changer: a changer at 5 has its drive at 2, and one at
  // target 2 or lower finds none.
  return AttachDriveAtOffset(
      session, adapter, target, -3,
      [&](ScsiDevice* drive) { return SD_NewAdicDatChanger(target, lun, adapter, drive); },
      kFamily4mm);
}

// Products match by their beginning, and no row here begins with the text of another row of the
// same vendor, so the order does not decide a match. Keep it that way when adding rows. The last
// row has no handler, so a reader must recognise it before calling.
const SupportedChangerRow kSupportedChangers[] = {
    {"ADIC", "DAT AutoChanger", {}, ALD_AttachAdicDat},
    {"ADIC", "VLS", {}, ALD_AttachAdicVls},
    {"AIWA", "AL-17D", {}, ALD_AttachAiwa},
    {"ARCHIVE", "Python", {}, ALD_AttachArchivePython},
    {"ARCHIVE", "4586", {}, ALD_AttachArchivePython},
    {"ATL", "ACL", {}, ALD_AttachAtl},
    {"BHTi", "Quad", {}, ALD_AttachBhtiQuad},
    {"CIPHER", "TZ Media Changer", {}, ALD_AttachTzChanger},
    {"DEC", "TLZ6", {}, ALD_AttachArchivePython},
    {"DEC", "TLZ7", {}, ALD_AttachArchivePython},
    {"DEC", "TZ Media Changer", {}, ALD_AttachTzChanger},
    {"DILOG", "SA100", {}, ALD_AttachDilog},
    {"EXABYTE", "EXB-10e", {}, ALD_AttachExabyte10},
    {"EXABYTE", "EXB-10i", {}, ALD_AttachExabyte10},
    {"EXABYTE", "EXB-120", {}, ALD_AttachExabyte120},
    {"EXABYTE", "EXB-60", {}, ALD_AttachExabyte120},
    {"EXABYTE", "EXB-210", {}, ALD_AttachExabyte210},
    {"EXABYTE", "EXB-218", {}, ALD_AttachExabyte218},
    {"EXABYTE", "EXB-440", {}, ALD_AttachExabyte210},
    {"EXABYTE", "EXB-480", {}, ALD_AttachExabyte210},
    {"HP", "C11", {}, ALD_AttachHpC11},
    {"HP", "C1553", {}, ALD_AttachHpC1553},
    {"HP", "C17", {}, ALD_AttachHpC11},
    {"IDE", "IDE", {}, ALD_AttachIde},
    {"IDE", "MULTI", {}, ALD_AttachIde},
    {"LAGO SYS", "LS-340L", {}, ALD_AttachLago},
    {"LAGO SYS", "LS-380L", {}, ALD_AttachLago},
    {"Maxoptix", "MaxLyb", {}, ALD_AttachIde},
    {"MDI", "LB Library 5-5", {}, ALD_AttachIde},
    {"MDI", "LB Library 5-10", {}, ALD_AttachIde},
    {"MDI", "LB Library 5-11", {}, ALD_AttachIde},
    {"MDI", "LB Library 5-25", {}, ALD_AttachIde},
    {"MDI", "LB Library 5-16", {}, ALD_AttachHpC11},
    {"MDI", "LB Library 5-32", {}, ALD_AttachHpC11},
    {"MDI", "LB Library 5-88", {}, ALD_AttachHpC11},
    {"MDI", "LB Library 5-144", {}, ALD_AttachHpC11},
    {"MDI", "SE2000DC", {}, ALD_AttachHpC1553},
    {"MDI", "SEL20DX", {}, ALD_AttachHpC11},
    {"MDI", "SEL20MX", {}, ALD_AttachHpC11},
    {"MDI", "SEL41MX", {}, ALD_AttachHpC11},
    {"MDI", "SEL114MX", {}, ALD_AttachHpC11},
    {"MDI", "SEL187MX", {}, ALD_AttachHpC11},
    {"NKK", "N-520", {}, ALD_AttachNkk},
    {"PINNACLE", "PMO-10GB", {}, ALD_AttachHpC11},
    {"PINNACLE", "PMO-20GB", {}, ALD_AttachHpC11},
    {"PINNACLE", "PMO-60GB", {}, ALD_AttachHpC11},
    {"PINNACLE", "PMO-94GB", {}, ALD_AttachHpC11},
    {"PINNACLE", "ALTA", {}, ALD_AttachHpC11},
    {"PINNACLE", "ASPEN", {}, ALD_AttachHpC11},
    {"PINNACLE", "ALPINE", {}, ALD_AttachHpC11},
    {"PINNACLE", "MAMMOTH", {}, ALD_AttachHpC11},
    {"QUALSTAR", "TLS-4", {}, ALD_AttachExabyte210},
    {"Q", "TZ Media Changer", {}, ALD_AttachTzChanger},
    {"REFLECTN", "RF10J", {}, ALD_AttachIde},
    {"REFLECTN", "RF11JM", {}, ALD_AttachIde},
    {"REFLECTN", "RF20JM", {}, ALD_AttachIde},
    {"REFLECTN", "RF25JM", {}, ALD_AttachIde},
    {"SONY", "OSL-", {}, ALD_AttachSonyOsl},
    {"SPECTRA", "STL-", {}, ALD_AttachSpectra},
    {"SPECTRA", "4000", {}, ALD_AttachSpectra},
    {"SPECTRA", "9000", {}, ALD_AttachSpectra},
    {"STK", "TZ Media Changer", {}, ALD_AttachTzChanger},
    {"TAPEWRKS", "MINICHANGER", {}, ALD_AttachTapeworks},
    {"WangDAT", "MODEL LD4", {}, ALD_AttachWangDat},
    {"**END**", "", {}, nullptr},
};
// Counts the 64 models and the end row; adding or removing a row means changing this number too.
static_assert(sizeof(kSupportedChangers) / sizeof(kSupportedChangers[0]) == 65);

}  // namespace

// No count is returned with the pointer, so callers must walk to the "**END**" row. The table is
// static and is not to be freed.
const SupportedChangerRow* VLX_c_SupportedChangers() { return kSupportedChangers; }

}  // namespace orv
