// Handing a drive from the job controller to its worker without letting
// another job in between. The controller gives up its reservation of the
// drive before the worker takes it; for that moment it holds the drive's
// hand-over lock ("OrvHandover" + the device's name), which every job
// controller takes around its own reservation of the drive. The hand-over
// ends once the drive is reserved again (by the worker: no other job can
// reserve it meanwhile), or when the controller forgets it.
#pragma once

#include "media/media_driver.h"
#include "runtime/status.h"

namespace orv {

// Reserves the drive for this job unless another job is handing it over to
// its worker (then LOCK-1 with MD-67, as for a drive another process holds).
Status MUM_ReserveDriveUnlessHandedOver(MediaDevice* drive);
// Releases the job's reservation of the drive for its worker, holding the
// drive's hand-over lock until the worker has reserved it.
void APBU_HandDriveOver(MediaDevice* drive);
// Ends every hand-over whose drive is reserved again. Called every round.
void APBU_EndFinishedHandOvers();
// Ends the hand-over of the drive (its worker is gone), or of every drive.
void APBU_EndHandOver(const MediaDevice* drive);
void APBU_EndAllHandOvers();

}  // namespace orv
