// The media selector: the media manager of a job. Its operation table runs a
// preparation: prepare the drives, build the candidates from the database,
// refresh them from the drives and changers, and the mount loop that chooses
// and mounts a medium. The media-set lister lists the media of a set for the
// rotation report.
#pragma once

#include <cstdint>

#include "jobctl/media_candidate.h"
#include "media/media_driver.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;
struct JobStatusDisplay;
struct MediaManager;
struct RotationSchedule;

struct MediaManagerOps {
  Status (*prepare_drives)(MediaManager* manager);     // 0
  Status (*build_candidates)(MediaManager* manager);   // 1
  void (*destroy)(MediaManager* manager);              // 2
  Status (*release_choice)(MediaManager* manager);     // 3
  Status (*refresh_drives)(MediaManager* manager);     // 8
  Status (*close_chosen_volume)(MediaManager* manager);  // 9
  Status (*mount_loop)(MediaManager* manager);         // 10
};

// A preparation that has cycled this often without an operator gives up.
inline constexpr uint32_t kMaxUnattendedCycles = 16;

MediaManager* MUM_NewMediaSelector(MdSession* session, JobStatusDisplay* display,
                                   RotationSchedule* schedule, bool rotation_media);
MediaManager* MUM_NewMediaSetLister(RotationSchedule* schedule);
void MUM_DeleteMediaManager(MediaManager* manager);

Status MUM_PrepareMedia(MediaManager* manager);
Status MUM_PrepareFor(MediaManager* manager, uint16_t operation);

// Steps of the table, for tests and the report.
Status MUM_BuildRotationCandidates(MediaManager* manager);
// Slot 1 of a job that names its medium: the set's "{SIDXP}" media and a new
// medium of it, or, for a set still to be made, the named blank medium.
Status MUM_BuildNamedCandidates(MediaManager* manager);
Status MUM_RefreshDrives(MediaManager* manager);
Status MUM_ReleaseChoice(MediaManager* manager);
Status MUM_CloseChosenVolume(MediaManager* manager);
Status MUM_MountLoop(MediaManager* manager);
Status MUM_CheckDrivesFor(MediaManager* manager, const MediaCandidate& candidate);
// True when a medium the job may write (a candidate that only its drive's
// being in use keeps from use) is in a drive another job holds: that job
// gives it back when it ends. The first such candidate in rank order goes
// into *held when it is given.
bool MUM_MediumHeldElsewhere(MediaManager* manager, MediaCandidate* held = nullptr);
// A candidate that stands for the job's medium before any is known: the
// job's operation (the override or the operation of the day) and its
// current set, no identity and no location.
MediaCandidate MUM_JobCandidate(MediaManager* manager);
// The best candidate (the mount loop's two passes); false when none.
bool MUM_BestCandidate(MediaManager* manager, MediaCandidate* best, uint32_t* place);
// The best clean candidate (the first pass) that a drive can serve.
bool MUM_BestCleanCandidate(MediaManager* manager, MediaCandidate* best, uint32_t* place);
// For an archive or backup candidate of a "{SIDBL}" side in a two-sided
// changer: true when the other side is labelled with a medium the database
// does not know or that belongs to a set other than the current one.
bool MUM_OtherSideForeign(MediaManager* manager, const MediaCandidate& candidate);
// Matches a found identity with the list; see the refresh.
bool MUM_MatchCandidate(MediaManager* manager, const MediaIdentity& identity,
                        MediaCandidate* candidate, uint32_t* place);

}  // namespace orv
