// Malds: a medium at one element and side, with the label state the changer
// stores for it.
#include <cstring>

#include "changer/ald_internal.h"
#include "changer/device/media_device_helpers.h"
#include "database/core/record_codec.h"
#include "runtime/memory.h"

namespace orv {
namespace {

// A Mald on side 1 of a drive element is the one that exchanges label state and bar code with the
// media device; side 0 keeps to what the changer stores.
bool IsDriveSideUp(const Mald* mald) {
  return SD_IsDriveElement(mald->changer, mald->element) && mald->side == 1;
}

}  // namespace

Mald* MALD_New(Ald* ald, int32_t element, uint32_t side) {
  auto* mald = static_cast<Mald*>(MEM_Alloc(sizeof(Mald)));
  MALD_Init(mald, ald, element, side);
  return mald;
}

void MALD_Init(Mald* mald, Ald* ald, int32_t element, uint32_t side) {
  // Clearing comes first and the position fields next, because the two label calls at the end work
  // from ald, changer, element and side.
  std::memset(mald, 0, sizeof(Mald));
  mald->ald = ald;
  mald->changer = ald->changer;
  mald->element = element;
  mald->side = side;
  mald->bar_code_read = 0;
  mald->bar_code[0] = '\0';
  MALD_LoadLabelState(mald);
  MALD_ApplyCleaningLabel(mald);
}

// Rebuilds label, kind and flags from what the changer stores for this element and side. It starts
// from formatted and not blank, so no flag of an earlier label survives a reload.
void MALD_LoadLabelState(Mald* mald) {
  mald->blank = 0;
  mald->formatted = 1;
  mald->cleaning = 0;
  mald->label_unknown = 0;
  mald->label_read_failed = 0;
  uint16_t kind = 0;
  const uint32_t code = SD_GetLabel(mald->changer, mald->element, mald->label, &kind, mald->side);
  mald->label[kMaldLabelSize - 1] = '\0';
  mald->kind = kind;
  if (code == kMcNoLabel) {
    mald->label_unknown = 1;
    mald->label[0] = '\0';
    return;
  }
  if (code == kMcLabelUnreadable) {
    mald->label_read_failed = 1;
    // A failed read leaves no label behind, whatever the buffer held.
    mald->label[0] = '\0';
    if (SD_ElementLabelCleared(mald->changer, mald->element)) {
      mald->label_unknown = 1;
      (void)SD_SetLabel(mald->changer, mald->element, nullptr, 0, mald->side);
    }
  } else if (code != 0) {
    mald->label_unknown = 1;
    mald->label[0] = '\0';
    return;
  }
  if (std::strcmp(mald->label, kAldBlankLabel) == 0) {
    mald->blank = 1;
  } else if (std::strcmp(mald->label, kAldUnformattedLabel) == 0) {
    mald->formatted = 0;
  } else if (std::strcmp(mald->label, kAldCleaningLabel) == 0) {
    mald->formatted = 0;
    mald->cleaning = 1;
  } else if (mald->label[0] == '\0') {
    mald->label_unknown = 1;
  }
}

void MALD_ApplyCleaningLabel(Mald* mald) {
  if (SD_HasBarCodeReader(mald->changer)) {
    Status status(MALD_BarCode(mald, nullptr));
    // Five characters are compared, so a bar code such as CLEAN01 marks the medium as cleaning.
    // The null buffer passed above is enough because MALD_BarCode leaves the text in the Mald
    // itself.
    if (status.ok() && std::strncmp(mald->bar_code, "CLEAN", 5) == 0) {
      Status(MALD_SetLabel(mald, kAldCleaningLabel, 1, 0)).reset();
    }
  }
  // A negative cleaning_slot means that none is set. The sign is tested before the cast, which
  // would turn -1 into 4294967295.
  if (SD_IsSlotElement(mald->changer, mald->element) && mald->ald->cleaning_slot >= 0 &&
      ALD_SlotOf(mald->ald, mald->element) == static_cast<uint32_t>(mald->ald->cleaning_slot)) {
    Status(MALD_SetLabel(mald, kAldCleaningLabel, 1, 0)).reset();
  }
}

// Returns OK with the Mald untouched when there is no drive, no valid block or no identified
// medium. When storing the label fails, the code is returned but the Mald already holds the
// drive's values.
Status MALD_RefreshFromDrive(Mald* mald) {
  if (!IsDriveSideUp(mald)) return nullptr;
  MediaDevice* device = MALD_InDevice(mald);
  if (device == nullptr || !MD_RefreshMediaInfo(device, 0, 1) || MD_MediaIdentified(device) == 0) {
    return nullptr;
  }
  mald->label_unknown = 0;
  mald->label_read_failed = 0;
  mald->formatted = MD_MediaFormatted(device);
  mald->blank = MD_MediaBlank(device);
  mald->kind = MD_MediaKind(device);
  // Formatted is tested before blank, so a medium reported as both unformatted and blank gets the
  // unformatted label.
  if (mald->formatted == 0) {
    DB_SetFieldText(mald->label, kAldUnformattedLabel);
  } else if (mald->blank != 0) {
    DB_SetFieldText(mald->label, kAldBlankLabel);
  } else {
    char label[kVolumeLabelSize];
    DB_SetFieldText(mald->label, MD_MediaLabel(device, label));
  }
  const uint32_t code =
      SD_SetLabel(mald->changer, mald->element, mald->label, static_cast<uint16_t>(mald->kind), 1);
  if (code != 0) return STATUS_New(code, nullptr, "");
  if (mald->bar_code_read != 0) MD_SetMediaBarCode(device, mald->bar_code);
  return nullptr;
}

void MALD_Delete(Mald* mald) { MEM_Free(mald); }

MediaDevice* MALD_InDevice(Mald* mald) {
  if (!SD_IsDriveElement(mald->changer, mald->element)) return nullptr;
  // The drive list is indexed from the first drive element: with first_drive 80, element 82 is
  // entry 2. The attach handlers must therefore append drives in element order.
  const uint32_t index = static_cast<uint32_t>(mald->element - mald->changer->first_drive);
  MediaDevice* device = nullptr;
  if (!CL_Get(mald->ald->drives, index, &device).ok()) return nullptr;
  return device;
}

// Reads the bar code once and keeps it; a failed read leaves bar_code_read at 0, so the next call
// tries again. A given buffer needs kMaldBarCodeSize bytes and is filled on failure too.
StatusObject* MALD_BarCode(Mald* mald, char* buffer) {
  Status status;
  if (mald->bar_code_read == 0) {
    const uint32_t code = SD_ReadBarCode(mald->changer, mald->element, mald->bar_code);
    mald->bar_code[kMaldBarCodeSize - 1] = '\0';
    if (code != 0) {
      status = STATUS_New(code, nullptr, "");
    } else {
      mald->bar_code_read = 1;
      if (IsDriveSideUp(mald)) {
        if (MediaDevice* device = MALD_InDevice(mald); device != nullptr) {
          MD_SetMediaBarCode(device, mald->bar_code);
        }
      }
    }
  }
  if (buffer != nullptr) std::memcpy(buffer, mald->bar_code, kMaldBarCodeSize);
  return ToHandle(std::move(status));
}

// The caller owns the new Mald and must delete it even when the refresh fails, since *other is set
// before that status is known.
StatusObject* MALD_OtherSide(Mald* mald, Mald** other) {
  *other = nullptr;
  if (!SD_IsTwoSided(mald->changer)) return ToHandle(STATUS_New(kMdNotTwoSided, nullptr, ""));
  *other = MALD_New(mald->ald, mald->element, mald->side != 0 ? 0 : 1);
  return ToHandle(MALD_RefreshFromDrive(*other));
}

StatusObject* MALD_SetLabel(Mald* mald, const char* label, uint16_t kind, uint32_t persist) {
  const uint32_t code = SD_SetLabel(mald->changer, mald->element, label, kind, mald->side);
  if (code != 0) return ToHandle(STATUS_New(code, nullptr, ""));
  if (persist != 0) (void)SD_KeepElementLabel(mald->changer, mald->element);
  // The flags are derived again from the stored label rather than from the argument. On a failed
  // store this point is not reached and the Mald stays as it was.
  MALD_LoadLabelState(mald);
  return nullptr;
}

}  // namespace orv
