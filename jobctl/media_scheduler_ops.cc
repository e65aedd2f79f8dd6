/*
 * Passes the media manager's chosen candidate on to a worker and edits the drive list that later
 * choices read. The hold, exclusion and query functions share one walk, which copies each entry
 * out, lets a callback look at it or alter it, and writes it back on request. Taking a choice
 * leaves nothing chosen and the drive held until it is released by its device pointer.
 */
#include "jobctl/media_scheduler_ops.h"

#include <cstring>

#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/core/db_key.h"
#include "database/core/process_control_db.h"
#include "database/control/system_control_db.h"
#include "jobctl/media_candidate.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"

namespace orv {

namespace {

// Rewrites every drive entry through `change`.
template <class Change>
void ChangeDrives(MediaManager* manager, Change&& change) {
  for (uint32_t i = 0; manager->drives != nullptr && i < manager->drives->count; ++i) {
    DriveEntry entry{};
    if (!CL_Get(manager->drives, i, &entry).ok()) continue;
    // The callback works on a copy, so a change reaches the list only when it returns true; the
    // queries return false and leave the list as it was.
    if (change(entry)) Status ignored = CL_Replace(manager->drives, i, &entry);
  }
}

}  // namespace

bool MUM_TakeChoice(MediaManager* manager, MediaDevice** drive, MediaIdentity** identity,
                    uint32_t* blank, char* drive_name) {
  MediaCandidate* chosen = manager->chosen;
  // With nothing chosen the outputs stay unwritten, so the caller must look at the result first.
  if (chosen == nullptr) return false;
  std::memcpy(drive_name, chosen->drive_name, kTakeDriveNameSize);
  drive_name[kTakeDriveNameSize - 1] = '\0';
  *identity = new MediaIdentity(chosen->identity);
  *drive = chosen->drive;
  *blank = chosen->flags & kCandBlankLabel;
  // The hold reads the drive out of the chosen copy, so it has to come before the delete.
  MUM_HoldDrive(manager, chosen->drive, true);
  delete chosen;
  manager->chosen = nullptr;
  return true;
}

void MUM_HoldDrive(MediaManager* manager, const MediaDevice* drive, bool held) {
  ChangeDrives(manager, [&](DriveEntry& entry) {
    if (entry.device != drive) return false;
    entry.held = held ? 1 : 0;
    return true;
  });
}

void MUM_ReleaseDrive(MediaManager* manager, const MediaDevice* drive) {
  MUM_HoldDrive(manager, drive, false);
}

bool MUM_HasNonArchiveDrive(MediaManager* manager) {
  bool any = false;
  ChangeDrives(manager, [&](DriveEntry& entry) {
    any = any || entry.archive_priority == 0;
    return false;
  });
  return any;
}

void MUM_ExcludeNonArchiveDrives(MediaManager* manager) {
  ChangeDrives(manager, [](DriveEntry& entry) {
    if (entry.archive_priority != 0) return false;
    entry.excluded = 1;
    return true;
  });
}

void MUM_ClearDriveExclusions(MediaManager* manager) {
  ChangeDrives(manager, [](DriveEntry& entry) {
    entry.excluded = 0;
    return true;
  });
}

bool MUM_MediaAvailableForItem(MediaManager* manager, const MediaIdentity& medium,
                               const char* drive_name) {
  bool drive_serves = false;
  ChangeDrives(manager, [&](DriveEntry& entry) {
    // Priority 1 exactly is asked for: a drive of the right name with priority 0 or 2 does not
    // serve.
    if (std::strncmp(entry.logical_name, drive_name, sizeof entry.logical_name) == 0 &&
        entry.backup_priority == 1) {
      drive_serves = true;
    }
    return false;
  });
  if (!drive_serves) return false;
  DbTable* media = DB_NewMediaTable(DB_GetProcessControlDatabase(), kMediaLabelKey);
  DbMediaRecord record{};
  std::memcpy(record.label, medium.name, strnlen(medium.name, sizeof record.label));
  DB_PutMedia(media, record);
  bool available = false;
  if (DB_FindRecord(media, DB_FindKey, nullptr).ok()) {
    available = DB_MediumAllowsMixedUsage(media) || DB_GetMedia(media).save_space == 0;
  }
  DB_DeleteTable(media);
  return available;
}

}  // namespace orv
