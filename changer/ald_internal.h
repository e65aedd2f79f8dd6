// Helpers shared by the changer driver's own files (not exported).
#pragma once

#include <cstdint>

#include "changer/ald.h"
#include "runtime/status.h"

namespace orv {

// The handle a Status gives up to the caller of an exported function.
inline StatusObject* ToHandle(Status status) { return status.release(); }

// Making a Mald: stores the Ald, its changer, element and side, then loads
// the changer's stored label and applies the cleaning rules.
[[nodiscard]] Mald* MALD_New(Ald* ald, int32_t element, uint32_t side);
void MALD_Init(Mald* mald, Ald* ald, int32_t element, uint32_t side);
void MALD_LoadLabelState(Mald* mald);
void MALD_ApplyCleaningLabel(Mald* mald);
// Takes the label of a medium in a drive (side 1) from the drive itself.
Status MALD_RefreshFromDrive(Mald* mald);

// A SCSI layer code as a status: the code itself with the layer's error text
// as text extra data; MD-42 behind device trouble, MD-36 behind MC 0x120018.
Status ALD_ScsiStatusToError(Ald* ald, uint32_t code);
// MD-32 beyond the slots, a converted SCSI failure, MD-33 when empty.
Status ALD_CheckSlotFull(Ald* ald, uint32_t slot);
// From *slot upwards: the first empty slot within the restriction that is
// not the cleaning slot; MD-39 when there is none.
Status ALD_FindFreeSlot(Ald* ald, uint32_t* slot);
bool ALD_IsRestricted(Ald* ald, int32_t element);
// The device's index in the drive list (CL_Find's status when not found).
Status ALD_FindDrive(Ald* ald, MediaDevice* device, uint32_t* index);
int32_t ALD_DriveElementOf(Ald* ald, uint32_t index);
void ALD_Display(Ald* ald, uint32_t code);
// The slot number of a slot element.
inline uint32_t ALD_SlotOf(const Ald* ald, int32_t element) {
  return static_cast<uint32_t>(element - ald->changer->first_slot);
}

}  // namespace orv
