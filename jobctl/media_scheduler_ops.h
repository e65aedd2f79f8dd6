// What the worker scheduler asks of the media manager: handing the chosen
// drive and medium to a new worker, holding and releasing drives, keeping
// drives that take no archives out of a backup worker's start, and whether
// a worker's medium can take a backup in a given drive.
#pragma once

#include <cstdint>

#include "foundation/media_identity.h"
#include "media/media_driver.h"

namespace orv {

struct MediaManager;

inline constexpr size_t kTakeDriveNameSize = 32;

// Hands the chosen candidate over: its drive name (into kTakeDriveNameSize
// bytes), a new identity (the caller frees it with delete), its drive and
// whether it is a blank ("{SIDBL}"); the drive is marked held and the chosen
// copy is deleted. False when nothing is chosen.
bool MUM_TakeChoice(MediaManager* manager, MediaDevice** drive, MediaIdentity** identity,
                    uint32_t* blank, char* drive_name);
void MUM_HoldDrive(MediaManager* manager, const MediaDevice* drive, bool held);
void MUM_ReleaseDrive(MediaManager* manager, const MediaDevice* drive);
bool MUM_HasNonArchiveDrive(MediaManager* manager);
void MUM_ExcludeNonArchiveDrives(MediaManager* manager);
void MUM_ClearDriveExclusions(MediaManager* manager);
// True when the drive entry named `drive_name` has "Backup" priority 1 and
// the medium's DBMEDIA record (by its label) exists and either allows mixed
// usage or holds no saves.
bool MUM_MediaAvailableForItem(MediaManager* manager, const MediaIdentity& medium,
                               const char* drive_name);

}  // namespace orv
