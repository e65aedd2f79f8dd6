// The Ald's simple operations: creation, texts, restrictions and the Malds
// of drives and slots.
#include <cstdio>
#include <cstring>

#include "changer/ald_internal.h"
#include "changer/device/media_device_helpers.h"
#include "media/vtl_access.h"
#include "runtime/memory.h"

namespace orv {
namespace {

// Creates and deletes the Ald, answers questions about its elements, and makes Malds for media
// found in slots or drives. Slot numbers and drive indices become element addresses by adding the
// changer's first slot or first drive. SCSI layer codes become statuses in ALD_ScsiStatusToError,
// and statuses leave the exported functions as handles through ToHandle. The restrictions and the
// display callback set here are kept in the Ald, where the moving operations read them.
void NoDisplay(void*, uint32_t) {}

}  // namespace

// Called without a null check: ALD_New and ALD_SetDisplayMethod put NoDisplay where there is no
// callback.
void ALD_Display(Ald* ald, uint32_t code) { ald->display(ald->display_user, code); }

// The list holds pointers, so the search key is the address of the local pointer, not the device
// record.
Status ALD_FindDrive(Ald* ald, MediaDevice* device, uint32_t* index) {
  return CL_Find(ald->drives, &device, index);
}

// With first_drive 500, index 2 gives element 502. The index is not checked here.
int32_t ALD_DriveElementOf(Ald* ald, uint32_t index) {
  return ald->changer->first_drive + static_cast<int32_t>(index);
}

// The text comes from the changer rather than from the code, so convert a code before making
// another SCSI call on the same changer.
Status ALD_ScsiStatusToError(Ald* ald, uint32_t code) {
  if (code == 0) return nullptr;
  const char* text = SD_LastErrorText(ald->changer);
  Status status = VtlFaultStatus(code, text != nullptr ? text : "");
  // Which file of the library, and why: a FIFO or a directory in its place
  // is the operator's to remove.
  if (code == kSdLibraryError) {
    STATUS_Chain(&status, VtlFileStatus(SD_LastLibraryError(ald->changer)));
  }
  if (code == kSdNotReady || code == kSdTimeout || code == kMcMechanism || code == kMcHardware) {
    STATUS_Chain(&status, STATUS_New(kMdDeviceTrouble, nullptr, ""));
  } else if (code == kMcCleanedAtLoad) {
    STATUS_Chain(&status, STATUS_New(kMdNoVolumeInTime, nullptr, ""));
  }
  return status;
}

// The range comes first because a slot number past the end would address some other element. A
// slot of -1 arrives as 4294967295, fails here and is printed as -1 again.
Status ALD_CheckSlotFull(Ald* ald, uint32_t slot) {
  if (slot >= ald->changer->slot_count) {
    return STATUS_New(kMdSlotRange, nullptr, "%d", static_cast<int32_t>(slot));
  }
  uint32_t full = 0;
  const uint32_t code =
      SD_IsFull(ald->changer, ald->changer->first_slot + static_cast<int32_t>(slot), &full);
  if (code != 0) {
    Status status = ALD_ScsiStatusToError(ald, code);
    return status;
  }
  if (full == 0) return STATUS_New(kMdSlotEmpty, nullptr, "%d", static_cast<int32_t>(slot));
  return nullptr;
}

// The slot limits are inclusive: with 2 and 5, slots 1 and 6 are restricted while 2 and 5 are not.
// An element that is neither slot nor drive is unrestricted.
bool ALD_IsRestricted(Ald* ald, int32_t element) {
  if (SD_IsSlotElement(ald->changer, element)) {
    const uint32_t slot = ALD_SlotOf(ald, element);
    return slot < ald->low_restriction || slot > ald->high_restriction;
  }
  if (SD_IsDriveElement(ald->changer, element)) {
    const uint32_t index = static_cast<uint32_t>(element - ald->changer->first_drive);
    return index < ald->changer->drive_count && ald->restricted[index] != 0;
  }
  return false;
}

Ald* ALD_New(ScsiChanger* changer, DynArray* drives, uint16_t family) {
  auto* ald = static_cast<Ald*>(MEM_Alloc(sizeof(Ald)));
  std::memset(ald, 0, sizeof(Ald));
  ald->changer = changer;
  ald->drives = drives;
  ald->family = family;
  // Zero could be a real element or slot, so "none" needs -1 here and in cleaning_slot.
  ald->remembered_source = -1;
  SD_SetTrace(changer, 1, 1, nullptr, ald);
  ald->display = NoDisplay;
  ald->display_user = nullptr;
  ald->search_start = 0;
  ald->low_restriction = 0;
  ald->high_restriction = changer->slot_count - 1;
  ald->cleaning_slot = -1;
  // One 32-bit flag per drive: 3 drives take 12 bytes. Without drives 4 bytes are still allocated,
  // so the size is not zero.
  const uint32_t size = changer->drive_count * 4;
  ald->restricted = static_cast<uint32_t*>(MEM_Alloc(size != 0 ? size : 4));
  std::memset(ald->restricted, 0, size != 0 ? size : 4);
  return ald;
}

void ALD_Delete(Ald* ald) {
  if (ald == nullptr) return;
  // Devices point back to their Ald, so they are detached while it and the drive list still exist.
  if (ald->drives != nullptr) {
    for (uint32_t i = 0; i < ald->drives->count; ++i) {
      MediaDevice* device = nullptr;
      if (CL_Get(ald->drives, i, &device).ok() && device != nullptr &&
          device->attached_changer != nullptr) {
        (void)MD_AttachDeviceChanger(device, nullptr);
      }
    }
  }
  SD_DeleteChanger(ald->changer);
  CL_Destroy(ald->drives);
  MEM_Free(ald->restricted);
  MEM_Free(ald);
}

char* ALD_Description(Ald* ald, char* buffer) {
  char vendor[12] = {};
  char product[20] = {};
  SD_VendorId(ald->changer, vendor);
  SD_ProductId(ald->changer, product);
  std::snprintf(buffer, kAldTextSize, "%s %s", vendor, product);
  return buffer;
}

char* ALD_Location(Ald* ald, char* buffer) {
  std::snprintf(buffer, kAldTextSize, "%d,%d", static_cast<int>(ald->changer->adapter.number),
                static_cast<int>(ald->changer->target));
  return buffer;
}

char* ALD_Revision(Ald* ald, char* buffer) {
  buffer[0] = '\0';
  char revision[kScsiRevisionSize] = {};
  SD_Revision(ald->changer, revision);
  std::snprintf(buffer, kAldTextSize, "%s", revision);
  return buffer;
}

uint32_t ALD_HasImportExport(Ald* ald) { return ald->changer->has_import_export != 0 ? 1 : 0; }

// A null callback restores NoDisplay, which keeps the display field callable.
void ALD_SetDisplayMethod(Ald* ald, AldDisplayCallback callback, void* user) {
  ald->display = callback != nullptr ? callback : NoDisplay;
  ald->display_user = user;
}

StatusObject* ALD_SetSlotRestriction(Ald* ald, uint32_t low, uint32_t high) {
  // Both limits are checked before either is stored, so a refused call leaves the old restriction
  // whole.
  for (uint32_t value : {low, high}) {
    if (value >= ald->changer->slot_count) {
      return ToHandle(STATUS_New(kMdSlotRange, nullptr, "%d", static_cast<int32_t>(value)));
    }
  }
  ald->low_restriction = low;
  ald->high_restriction = high;
  // The search start is only raised: from 0, a low limit of 10 moves it to 10, and a later limit
  // of 3 leaves it there.
  if (ald->search_start < low) ald->search_start = low;
  return nullptr;
}

StatusObject* ALD_SetDeviceAsRestricted(Ald* ald, MediaDevice* device) {
  uint32_t index = 0;
  Status status = ALD_FindDrive(ald, device, &index);
  if (!status.ok()) return ToHandle(std::move(status));
  if (index < ald->changer->drive_count) ald->restricted[index] = 1;
  return nullptr;
}

StatusObject* ALD_ForgetAll(Ald* ald) {
  return ToHandle(ALD_ScsiStatusToError(ald, SD_ForgetAllLabels(ald->changer)));
}

StatusObject* ALD_MediaAtDevice(Ald* ald, uint32_t index, Mald** mald) {
  *mald = nullptr;
  const int32_t element = ALD_DriveElementOf(ald, index);
  uint32_t full = 0;
  if (const uint32_t code = SD_IsFull(ald->changer, element, &full); code != 0) {
    return ToHandle(ALD_ScsiStatusToError(ald, code));
  }
  // An empty drive is a success with *mald null, so callers must test the pointer as well as the
  // status. When the refresh below fails, *mald is already set.
  if (full == 0) return nullptr;
  *mald = MALD_New(ald, element, 1);
  return ToHandle(MALD_RefreshFromDrive(*mald));
}

StatusObject* ALD_MediaAtSlot(Ald* ald, uint32_t slot, uint32_t side, Mald** mald) {
  *mald = nullptr;
  // Unlike an empty drive, an empty slot is an error here.
  if (Status status = ALD_CheckSlotFull(ald, slot); !status.ok())
    return ToHandle(std::move(status));
  *mald = MALD_New(ald, ald->changer->first_slot + static_cast<int32_t>(slot), side);
  return nullptr;
}

StatusObject* ALD_MediaInDevice(Ald* ald, MediaDevice* device, Mald** mald) {
  *mald = nullptr;
  uint32_t index = 0;
  if (Status status = ALD_FindDrive(ald, device, &index); !status.ok()) {
    return ToHandle(std::move(status));
  }
  return ALD_MediaAtDevice(ald, index, mald);
}

}  // namespace orv
