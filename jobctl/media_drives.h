// The media manager's drives: the list built from the installation's device
// records, the reservation of every usable drive, the missing-device
// question, SCSI reservations where a record asks for them and the
// automatic cleaning of drives that ask for it.
#pragma once

#include <cstdint>

#include "media/media_driver.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;
struct JobStatusDisplay;
struct Mald;
struct MediaManager;
struct MediaManagerOps;

struct DriveEntry {
  MediaDevice* device;      // none when the recorded device is not present
  char logical_name[32];
  uint8_t backup_priority;
  uint8_t zero;
  uint8_t restore_priority;
  uint8_t archive_priority;
  char location[5];         // not NUL-terminated when 5 characters long
  uint8_t set_restrict;
  uint8_t held;             // handed to a worker
  uint8_t excluded;         // left out for the running job
};

inline constexpr uint32_t kDriveListBlocks = 3;

// Base construction and destruction of every media manager.
void MUM_InitManager(MediaManager* manager, const MediaManagerOps* ops, MdSession* session,
                     JobStatusDisplay* display);
void MUM_DestroyManager(MediaManager* manager);

// Slot 0 of the operation table.
Status MUM_PrepareDrives(MediaManager* manager);
Status MUM_AddRecordedDrives(MediaManager* manager);
Status MUM_AddJobDrive(MediaManager* manager);
Status MUM_AddDriveWithRetry(MediaManager* manager, DbTable* table, StatusCode prompt);
Status MUM_AddDriveOfRecord(DbTable* table, MediaManager* manager);
Status MUM_AddDriveEntry(DbTable* table, MediaManager* manager, MediaDevice* device);
Status MUM_RefreshDriveDevices(MediaManager* manager);
// Reserves every usable drive without waiting. A drive that another process
// holds (LOCK-1) stays unreserved; any other failure (a device lock that
// cannot be made) is the result, the first one, after every drive was tried.
Status MUM_ReserveAllDrives(MediaManager* manager);
Status MUM_CheckReservedDrives(MediaManager* manager);
uint32_t MUM_CountUsableDrives(MediaManager* manager);
uint32_t MUM_CountDrives(MediaManager* manager);
bool MUM_FindDriveEntry(MediaManager* manager, const MediaDevice* device, DriveEntry* entry);
// True when the job may move media into and out of the drive now: it has a
// usable entry (not held for a worker, not excluded) and this process has
// reserved it. Any other drive is another job's, or one of this job's
// workers'.
bool MUM_DriveOwned(MediaManager* manager, const MediaDevice* device);
bool MUM_DriveShouldReserve(const DriveEntry& entry);
bool MUM_AnyDriveToReserve(MediaManager* manager);
Status MUM_ReserveMarkedDrives(MediaManager* manager);
Status MUM_CleanDriveWhenNeeded(const DriveEntry& entry, MediaManager* manager);
// Positions `devices` (a DBDEVICE table) on the record whose drive mapping
// names the drive; false when there is none or the walk fails.
bool MUM_FindDeviceOfDrive(DbTable* devices, MediaDevice* drive);
StatusObject* MUM_KeepCleaningCartridge(void* user, uint32_t* keep, Mald* mald);

// A drive entry is usable when it has a device and is neither held nor
// excluded.
inline bool MUM_DriveUsable(const DriveEntry& entry) {
  return entry.device != nullptr && entry.held == 0 && entry.excluded == 0;
}
// The entry's 5-character location as a NUL-terminated text.
void MUM_DriveLocation(const DriveEntry& entry, char (&text)[6]);

}  // namespace orv
