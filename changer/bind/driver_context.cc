/*
 * Fills a table of callbacks through which device records attach changers and drives. The
 * callbacks receive the session as an untyped pointer and cast it back before calling the media
 * driver. Those needing the changer driver fetch its functions from one process-wide table
 * pointer, which is set when a context is filled and must be set before they run.
 */
#include "changer/bind/driver_context.h"

#include "changer/ald.h"

namespace orv {
namespace {

constexpr uint16_t kSetSlotRestriction = 18;
constexpr uint16_t kSupportedChangers = 40;

// The driver the process's contexts call (see the header).
const AldDriverTable* bound_driver = nullptr;

MdSession* SessionOf(void* session) { return static_cast<MdSession*>(session); }

Status AttachChanger(void* session, uint8_t id, uint8_t lun, uint8_t adapter, Ald** changer) {
  // The bound entry is itself a function; calling it yields the supported changers handed to the
  // session.
  auto table = AldEntry<decltype(&VLX_c_SupportedChangers)>(*bound_driver, kSupportedChangers);
  return MD_AttachChanger(SessionOf(session), table(), id, lun, adapter, changer);
}

Status SetSlotRestriction(Ald* changer, uint16_t first, uint16_t last) {
  auto restrict = AldEntry<decltype(&ALD_SetSlotRestriction)>(*bound_driver, kSetSlotRestriction);
  return Status(restrict(changer, first, last));
}

// The driver only reads the cleaning slot; its users write it.
void SetCleaningSlot(Ald* changer, int32_t slot) { changer->cleaning_slot = slot; }

Status AttachDeviceAt(void* session, uint8_t id, uint8_t lun, uint8_t adapter) {
  // The attached device is not passed back; the caller learns only from the status whether it
  // worked.
  MediaDevice* device = nullptr;
  return MD_AttachDeviceAt(SessionOf(session), MD_ScanDefaults(), id, lun, adapter, &device);
}

Status FindScsiDeviceAt(void* session, uint8_t id, uint8_t lun, uint8_t adapter,
                        void** scsi_device) {
  ScsiDevice* found = nullptr;
  // *scsi_device is written even on failure, so the caller must check the status before using it.
  Status status = MD_FindScsiDeviceAt(SessionOf(session), id, lun, adapter, &found);
  *scsi_device = found;
  return status;
}

Status NewMediaDevice(void* session, void* scsi_device) {
  MediaDevice* device = nullptr;
  return MD_NewMediaDevice(SessionOf(session), static_cast<ScsiDevice*>(scsi_device), &device);
}

}  // namespace

Status ALD_FillDriverContext(MdSession* session, const AldDriverTable* driver,
                             DeviceDriverContext* context) {
  // Both entries are checked before anything is written, so a refusal leaves the context and the
  // earlier driver as they were.
  if (driver->entry[kSetSlotRestriction] == nullptr ||
      driver->entry[kSupportedChangers] == nullptr) {
    return STATUS_New(kWin32ProcNotFound, nullptr, "");
  }
  // Only the address is kept, so the caller's table must outlive every use of the contexts.
  bound_driver = driver;
  context->session = session;
  context->attach_changer = AttachChanger;
  context->set_slot_restriction = SetSlotRestriction;
  context->set_cleaning_slot = SetCleaningSlot;
  context->attach_device_at = AttachDeviceAt;
  context->find_scsi_device_at = FindScsiDeviceAt;
  context->new_media_device = NewMediaDevice;
  return nullptr;
}

}  // namespace orv
