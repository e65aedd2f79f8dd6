// Setting up the media manager's media driver session from the
// installation's device records: every recorded drive and changer is
// attached; on an installation without device records the SCSI buses are
// scanned first, every supported changer is attached and one default
// record per media device is written.
#pragma once

#include "media/media_driver.h"
#include "runtime/status.h"

namespace orv {

struct MediaManager;

// Attaches the recorded drives, then the recorded changers, to the
// manager's session (setting the session up from the hardware first when
// the device table is empty). Failing records are reported and skipped.
Status MUM_AttachRecordedDevices(MediaManager* manager);
// Scan, media devices, changers and the default records; MUM-18 appended
// when the session has no media device.
Status MUM_SetUpDriverSession(MediaManager* manager);
// Walk callbacks over the session's media devices and SCSI devices.
Status MUM_WriteDefaultDeviceRecord(MediaDevice* device, MediaManager* manager);
Status MUM_AddScsiDevice(ScsiDevice* device, MediaManager* manager);

}  // namespace orv
