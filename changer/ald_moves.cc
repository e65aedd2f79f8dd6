// The operations that move media: load (with the drive choice), unload
// (with the slot choice), import, export and cleaning.
#include "changer/ald_internal.h"
#include "changer/device/media_device_helpers.h"

namespace orv {
namespace {

// Moves media between slots, drives and the import/export element, and chooses the drive or slot
// when the caller leaves it open. A load picks a drive, empties it through ALD_UnloadDevice, moves
// the medium and then polls until the drive shows a volume. Cleaning also starts with an unload,
// then brings the cartridge back in repeated tries. The operations share remembered_source, set by
// a load from a slot and used by a later unload to put the medium back. Loads and unloads need the
// drive reserved by this process.
constexpr uint32_t kVolumePolls = 301;
// 301 looks with 300 sleeps of one second between them give a volume about five minutes to appear.
constexpr uint32_t kVolumePollMillis = 1000;
constexpr uint32_t kCleaningTries = 12;
// Twelve tries with 30 seconds before each give the cartridge up to about six minutes to come
// back.
constexpr uint32_t kCleaningMillis = 30000;

// A failed query counts as not empty, so an element whose state is unknown is not taken as a
// destination.
bool IsEmpty(Ald* ald, int32_t element) {
  uint32_t full = 1;
  return SD_IsFull(ald->changer, element, &full) == 0 && full == 0;
}

// The device's drive index: MD-34 when it is not one of the Ald's drives,
// another failure of the search as it is.
Status FindOwnDrive(Ald* ald, MediaDevice* device, uint32_t* index) {
  Status status = ALD_FindDrive(ald, device, index);
  if (status.code() == kClNotFound) return STATUS_New(kMdNotDriveOfChanger, nullptr, "");
  return status;
}

// A drive whose medium a living writer still holds is not taken. A data
// session left open by a writer that died holds nothing: the drive is
// reserved here, so that writer gave its lock up; the medium is recovered
// when it is next mounted for writing.
bool HeldByLivingWriter(MdVolume* volume) { return MD_VolumeHeldOpen(volume); }

// Around a move into or out of a drive with a changer attached: the device
// is detached and reserved on the changer's behalf, and both are restored
// afterwards (their statuses are dropped).
class DetachForMove {
 public:
  // Construction changes nothing. Detaching is a separate call because an unload that ejects the
  // medium itself skips it.
  DetachForMove(Ald* ald, MediaDevice* device) : ald_(ald), device_(device) {}
  void Detach() {
    if (device_->attached_changer == nullptr) return;
    saved_ = device_->attached_changer;
    (void)MD_AttachDeviceChanger(device_, nullptr);
    (void)MD_ReserveForThirdParty(device_, ald_->changer);
  }
  // saved_ is still null when Detach was not called or found no changer attached, and then there
  // is nothing to restore.
  ~DetachForMove() {
    if (saved_ == nullptr) return;
    (void)MD_AttachDeviceChanger(device_, saved_);
    (void)MD_ReserveForThirdParty(device_, nullptr);
  }

 private:
  Ald* ald_;
  MediaDevice* device_;
  Ald* saved_ = nullptr;
};

Status ChooseDrive(Ald* ald, MediaDevice** device, Mald* mald) {
  // A drive named by the caller must belong to this changer, be reserved and not be held by a
  // living writer. Its restricted flag is not consulted, since that flag only limits the automatic
  // choice below.
  if (*device != nullptr) {
    uint32_t index = 0;
    if (Status status = FindOwnDrive(ald, *device, &index); !status.ok()) return status;
    if ((*device)->reserved == 0) return STATUS_New(kMdNotReservedHere, nullptr, "");
    if (HeldByLivingWriter(MD_RefreshDeviceStatus(*device, 1))) {
      return STATUS_New(kMdNoDriveToLoad, nullptr, "");
    }
    return nullptr;
  }
  // A medium already in a drive stays with that drive. The reservation is not tested here;
  // ALD_LoadMedia does so for the holder.
  if (SD_IsDriveElement(ald->changer, mald->element)) {
    if (MediaDevice* holder = MALD_InDevice(mald); holder != nullptr) {
      *device = holder;
      return nullptr;
    }
  }
  // The first loaded drive is only a fallback, and an empty one replaces it because it needs no
  // unload. With drives full, empty, empty the third is chosen; with full, full the first.
  MediaDevice* chosen = nullptr;
  for (uint32_t i = 0; i < ald->drives->count; ++i) {
    MediaDevice* drive = nullptr;
    if (!CL_Get(ald->drives, i, &drive).ok() || drive == nullptr) continue;
    if (drive->reserved == 0 || ald->restricted[i] != 0) continue;
    MdVolume* volume = MD_RefreshDeviceStatus(drive, 1);
    if (volume == nullptr) {
      chosen = drive;  // the last empty drive wins
    } else if (!HeldByLivingWriter(volume) && chosen == nullptr) {
      chosen = drive;
    }
  }
  if (chosen == nullptr) return STATUS_New(kMdNoDriveToLoad, nullptr, "");
  *device = chosen;
  return nullptr;
}

// Looks first and sleeps only after a miss, so a volume that is already there costs no delay. A
// failing label update at the end fails the load too.
Status WaitForVolume(Ald* ald, MediaDevice* device) {
  for (uint32_t poll = 1;; ++poll) {
    if (MD_RefreshDeviceStatus(device, 1) != nullptr) break;
    if (poll == kVolumePolls) return STATUS_New(kMdNoVolumeInTime, nullptr, "");
    THREAD_Sleep(kVolumePollMillis);
  }
  return Status(ALD_Update(ald, device));
}

// The destination element of an unload, -1 when there is none.
int32_t ChooseUnloadSlot(Ald* ald, int32_t drive_element, int32_t requested) {
  ScsiChanger* changer = ald->changer;
  // A requested slot that is not empty is no error: the choice moves on to the next candidates.
  // This slot and the two sources below are not checked against the slot restriction; only the
  // final search is.
  if (requested != -1) {
    const int32_t element = changer->first_slot + requested;
    if (IsEmpty(ald, element)) return element;
  }
  // The medium goes back where the last load took it from. If that slot has been filled meanwhile,
  // the memory is dropped and not tried again.
  if (ald->remembered_source != -1) {
    if (IsEmpty(ald, ald->remembered_source)) return ald->remembered_source;
    ald->remembered_source = -1;
  }
  // Next comes the source the changer itself reports for the drive, accepted only when it is a
  // slot and empty.
  int32_t source = -1;
  if (SD_SourceOfDrive(changer, drive_element, &source) == 0 && SD_IsSlotElement(changer, source) &&
      IsEmpty(ald, source)) {
    return source;
  }
  uint32_t slot = ald->search_start;
  if (!ALD_FindFreeSlot(ald, &slot).ok()) {
    ald->remembered_source = -1;
    return -1;
  }
  return changer->first_slot + static_cast<int32_t>(slot);
}

Status ReturnCleaningCartridge(Ald* ald, int32_t drive_element, int32_t home) {
  uint32_t code = 0;
  for (uint32_t attempt = 0; attempt < kCleaningTries; ++attempt) {
    THREAD_Sleep(kCleaningMillis);
    ALD_Display(ald, kAldDisplayCleanReturn);
    code = SD_MoveMedium(ald->changer, home, drive_element, 0);
    // An empty source means the cartridge has already left the drive, which is the wanted result.
    // Other codes lead to another try, and the last one is reported after the twelfth.
    if (code == 0 || code == kMcSourceEmpty) return nullptr;
    ALD_Display(ald, kAldDisplayWaiting);
  }
  return ALD_ScsiStatusToError(ald, code);
}

struct FreeSlotSearch {
  Ald* ald;
};

// A non-zero result ends the walk at this element. The comparisons come before IsEmpty because
// that one has to query the changer.
int IsFreeSlot(ScsiChanger* changer, int32_t element, void* context) {
  Ald* ald = static_cast<FreeSlotSearch*>(context)->ald;
  if (!SD_IsSlotElement(changer, element)) return 0;
  const uint32_t slot = ALD_SlotOf(ald, element);
  if (slot < ald->low_restriction || slot > ald->high_restriction) return 0;
  // The cleaning slot is passed over even when empty, so it stays free while its cartridge is in a
  // drive.
  if (ald->cleaning_slot >= 0 && slot == static_cast<uint32_t>(ald->cleaning_slot)) return 0;
  return IsEmpty(ald, element) ? 1 : 0;
}

}  // namespace

Status ALD_FindFreeSlot(Ald* ald, uint32_t* slot) {
  FreeSlotSearch search{ald};
  // The variable carries the start into the walk and the found element out of it. *slot is written
  // only when a slot was found.
  int32_t element = ald->changer->first_slot + static_cast<int32_t>(*slot);
  if (SD_WalkElements(ald->changer, IsFreeSlot, &search, &element) != 0) {
    *slot = ALD_SlotOf(ald, element);
    return nullptr;
  }
  return STATUS_New(kMdNoFreeSlot, nullptr, "");
}

StatusObject* ALD_LoadMedia(Ald* ald, MediaDevice** device, Mald* mald) {
  // Element addresses mean something only on their own changer, so a Mald of another Ald is
  // refused before anything moves.
  if (mald->ald != ald) return ToHandle(STATUS_New(kMdOtherChanger, nullptr, ""));
  // Work goes on in a local copy, so *device keeps the caller's value on every failure.
  MediaDevice* drive = *device;
  if (Status status = ChooseDrive(ald, &drive, mald); !status.ok()) {
    return ToHandle(std::move(status));
  }
  uint32_t index = 0;
  if (Status status = FindOwnDrive(ald, drive, &index); !status.ok()) {
    return ToHandle(std::move(status));
  }
  const int32_t drive_element = ALD_DriveElementOf(ald, index);
  const bool must_eject = SD_DrivesMustEject(ald->changer);
  MediaDevice* holder = MALD_InDevice(mald);
  // The drive holding the medium is told to eject or emptied only when this
  // process holds it: another process may be writing in it.
  if (holder != nullptr && holder->reserved == 0) {
    return ToHandle(STATUS_New(kMdNotReservedHere, nullptr, ""));
  }
  if (holder != drive) {
    // The target drive is emptied first, into a slot of the driver's choice; for an empty drive
    // this does nothing. If the medium sits in another drive that must eject, it is ejected there
    // so that the changer can take it.
    int32_t slot = -1;
    Status unloaded(ALD_UnloadDevice(ald, drive, &slot));
    if (holder != nullptr && must_eject) (void)MD_EjectMedium(holder, 1);
    if (!unloaded.ok()) return ToHandle(std::move(unloaded));
  } else if (must_eject && mald->side == 0) {
    (void)MD_EjectMedium(drive, 1);
  }
  // The medium is already in place with the right side up, so no move is needed. For side 0 in the
  // same drive the code goes on, and the move has the drive as both source and destination with
  // the last argument 1 to turn the medium over.
  if (MD_RefreshDeviceStatus(drive, 1) != nullptr && mald->element == drive_element &&
      mald->side == 1) {
    *device = drive;
    return nullptr;
  }
  uint32_t code = 0;
  {
    // The block ends right after the move, so the attachment is restored before the failure return
    // and before the wait for the volume.
    DetachForMove detach(ald, drive);
    detach.Detach();
    ALD_Display(ald, kAldDisplayLoading);
    code = SD_MoveMedium(ald->changer, drive_element, mald->element, mald->side == 0 ? 1 : 0);
  }
  if (code != 0) return ToHandle(ALD_ScsiStatusToError(ald, code));
  // Only slots are remembered: a medium loaded from slot 12 goes back there at the next automatic
  // unload, if the slot is still empty. A medium taken from another drive leaves the earlier
  // memory as it was.
  if (SD_IsSlotElement(ald->changer, mald->element)) ald->remembered_source = mald->element;
  Status status = WaitForVolume(ald, drive);
  if (status.ok()) *device = drive;
  return ToHandle(std::move(status));
}

StatusObject* ALD_LoadSlot(Ald* ald, MediaDevice** device, uint32_t slot, uint32_t side) {
  Mald* mald = nullptr;
  Status status(ALD_MediaAtSlot(ald, slot, side, &mald));
  if (status.ok()) status = Status(ALD_LoadMedia(ald, device, mald));
  // The Mald serves this one call, so it is given up whether or not the load succeeded.
  MALD_Delete(mald);
  return ToHandle(std::move(status));
}

StatusObject* ALD_UnloadDevice(Ald* ald, MediaDevice* device, int32_t* slot) {
  uint32_t index = 0;
  if (Status status = FindOwnDrive(ald, device, &index); !status.ok()) {
    return ToHandle(std::move(status));
  }
  if (device->reserved == 0) return ToHandle(STATUS_New(kMdNotReservedHere, nullptr, ""));
  // A requested slot beyond the changer's would name another element.
  if (*slot != -1 && static_cast<uint32_t>(*slot) >= ald->changer->slot_count) {
    return ToHandle(STATUS_New(kMdSlotRange, nullptr, "%d", *slot));
  }
  const int32_t drive_element = ALD_DriveElementOf(ald, index);
  uint32_t full = 0;
  if (const uint32_t code = SD_IsFull(ald->changer, drive_element, &full); code != 0) {
    return ToHandle(ALD_ScsiStatusToError(ald, code));
  }
  // Nothing to unload is a success that leaves *slot unchanged, which lets load and cleaning call
  // this without looking first.
  if (full == 0) return nullptr;
  // The label is taken while the medium is still in the drive. A failure is dropped, since an
  // unreadable label must not keep the medium from being unloaded.
  Status(ALD_Update(ald, device)).reset();
  const int32_t destination = ChooseUnloadSlot(ald, drive_element, *slot);
  if (destination == -1) return ToHandle(STATUS_New(kMdNoFreeSlot, nullptr, ""));
  Status status;
  {
    DetachForMove detach(ald, device);
    if (SD_DrivesMustEject(ald->changer)) {
      ALD_Display(ald, kAldDisplayEjecting);
      (void)MD_EjectMedium(device, 1);
    } else {
      detach.Detach();
    }
    ALD_Display(ald, kAldDisplayReturning);
    // The destination comes before the source in the arguments. *slot is set only when the move
    // succeeds.
    const uint32_t code = SD_MoveMedium(ald->changer, destination, drive_element, 0);
    if (code != 0) {
      status = ALD_ScsiStatusToError(ald, code);
    } else {
      *slot = static_cast<int32_t>(ALD_SlotOf(ald, destination));
    }
  }
  // Sent after a failed move as well, so a display that showed the ejecting or returning code also
  // sees the end.
  ALD_Display(ald, kAldDisplayDone);
  return ToHandle(std::move(status));
}

StatusObject* ALD_ImportMedia(Ald* ald, int32_t slot) {
  if (ald->changer->has_import_export == 0) {
    return ToHandle(STATUS_New(kMdNoImportExport, nullptr, ""));
  }
  uint32_t target = 0;
  if (slot == -1) {
    // The search starts at the low restriction, not at search_start as for an unload.
    target = ald->low_restriction;
    if (Status status = ALD_FindFreeSlot(ald, &target); !status.ok()) {
      return ToHandle(std::move(status));
    }
  } else if (static_cast<uint32_t>(slot) >= ald->changer->slot_count) {
    return ToHandle(STATUS_New(kMdSlotRange, nullptr, "%d", slot));
  } else {
    // A slot named by the caller has only its range checked, not whether it is empty or
    // restricted. A value such as -2 turns into a huge unsigned number and fails that check.
    target = static_cast<uint32_t>(slot);
  }
  const int32_t element = ald->changer->first_slot + static_cast<int32_t>(target);
  ALD_Display(ald, kAldDisplayImporting);
  Status status;
  if (const uint32_t code = SD_MoveMedium(ald->changer, element, ald->changer->import_export, 0);
      code != 0) {
    status = ALD_ScsiStatusToError(ald, code);
  } else if (ald->remembered_source == element) {
    // The remembered slot now holds the imported medium, so it can no longer serve as the home of
    // the one last loaded.
    ald->remembered_source = -1;
  }
  ALD_Display(ald, kAldDisplayDone);
  return ToHandle(std::move(status));
}

StatusObject* ALD_ExportMedia(Ald* ald, uint32_t slot) {
  if (ald->changer->has_import_export == 0) {
    return ToHandle(STATUS_New(kMdNoImportExport, nullptr, ""));
  }
  // Range and content are checked before the first display code, so a refused export shows
  // nothing.
  if (Status status = ALD_CheckSlotFull(ald, slot); !status.ok()) {
    return ToHandle(std::move(status));
  }
  ALD_Display(ald, kAldDisplayExporting);
  Status status = ALD_ScsiStatusToError(
      ald, SD_MoveMedium(ald->changer, ald->changer->import_export,
                         ald->changer->first_slot + static_cast<int32_t>(slot), 0));
  ALD_Display(ald, kAldDisplayDone);
  return ToHandle(std::move(status));
}

StatusObject* ALD_CleanDevice(Ald* ald, MediaDevice* device, Mald* cartridge) {
  if (cartridge->cleaning == 0) return ToHandle(STATUS_New(kMdNotCleaning, nullptr, ""));
  if (cartridge->ald != ald) return ToHandle(STATUS_New(kMdOtherChanger, nullptr, ""));
  // The drive has to be empty before the cartridge goes in. The slot its medium went to is not
  // reported to the caller.
  int32_t slot = -1;
  if (Status status(ALD_UnloadDevice(ald, device, &slot)); !status.ok()) {
    return ToHandle(std::move(status));
  }
  uint32_t index = 0;
  if (Status status = FindOwnDrive(ald, device, &index); !status.ok()) {
    return ToHandle(std::move(status));
  }
  const int32_t drive_element = ALD_DriveElementOf(ald, index);
  ALD_Display(ald, kAldDisplayCleanLoad);
  Status status;
  // Only code 0 leads to the return trip. kMcCleanedAtLoad is also a success, but the cartridge is
  // not fetched back after it.
  const uint32_t code = SD_MoveMedium(ald->changer, drive_element, cartridge->element, 0);
  if (code == 0) {
    ALD_Display(ald, kAldDisplayWaiting);
    status = ReturnCleaningCartridge(ald, drive_element, cartridge->element);
  } else if (code != kMcCleanedAtLoad) {
    status = ALD_ScsiStatusToError(ald, code);
  }
  ALD_Display(ald, kAldDisplayDone);
  return ToHandle(std::move(status));
}

StatusObject* ALD_Update(Ald* ald, MediaDevice* device) {
  uint32_t index = 0;
  if (Status status = FindOwnDrive(ald, device, &index); !status.ok()) {
    return ToHandle(std::move(status));
  }
  // A Mald on the stack is enough because it is not handed out: MALD_Init fills it, the refresh
  // uses it and the caller gets just the status.
  Mald mald;
  MALD_Init(&mald, ald, ALD_DriveElementOf(ald, index), 1);
  return ToHandle(MALD_RefreshFromDrive(&mald));
}

}  // namespace orv
