// The driver context of the device-record attach operations
// (DB_AttachDeviceChanger, DB_AttachDeviceDrive), filled from a media driver
// session and the bound changer driver: changers are attached through the
// session with the driver's table of supported changers, their slot range is
// set through the driver's ALD_SetSlotRestriction, and drives are attached
// at their SCSI addresses with the session's default scan value.
#pragma once

#include "changer/bind/driver_binding.h"
#include "database/control/device_record.h"
#include "media/media_driver.h"
#include "runtime/status.h"

namespace orv {

// Fills `context` for `session`. The driver must be bound with ordinals 18
// (ALD_SetSlotRestriction) and 40 (VLX_c_SupportedChangers), else WIN32-127.
// The slot-range operation has no context of its own, so the process's
// contexts share the driver given last; it must stay bound while they are
// used.
Status ALD_FillDriverContext(MdSession* session, const AldDriverTable* driver,
                             DeviceDriverContext* context);

}  // namespace orv
