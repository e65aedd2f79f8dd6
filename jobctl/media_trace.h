// The device command trace of the media manager's drives: every command a
// traced drive or its changer sends is written as a line into the
// application context's media log, a temporary file opened on first use.
#pragma once

#include "media/media_driver.h"

namespace orv {

struct DriveEntry;

// Traces the entry's drive and the changer serving it when the entry is
// usable (it has a drive and is neither held nor excluded).
void MUM_TraceDriveCommands(const DriveEntry& entry, MdSession* session);

}  // namespace orv
