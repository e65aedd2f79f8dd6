/*
 * Builds and ranks the media manager's candidates. The manager's sets, overwrite setting and
 * rotation schedule are gathered into a CandidateFlagInput, from which a database record or a
 * placeholder gets its flags, and the result is inserted into manager->candidates. The list's
 * compare function changes during a build, so MUM_StartCandidateList has to come before the
 * inserts of a new build. Media found full during the job are kept in manager->full_media and
 * override what their records say. Drive priorities are worked out from the manager's drives and
 * the archive record.
 */
#include "jobctl/media_candidate_list.h"

#include <cstring>

#include "database/control/library_settings_records.h"
#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_key.h"
#include "database/core/record_catalogue.h"
#include "database/core/process_control_db.h"
#include "jobctl/media_descriptions.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"
#include "jobctl/rotation_schedule.h"

namespace orv {

namespace {

// An override on the manager wins over the schedule. With neither, the operation is 0, which
// belongs to no archive or backup class and gets drive priority 0.
uint16_t OperationFor(MediaManager* manager, uint16_t media_set) {
  if (manager->operation_override != 0) return manager->operation_override;
  RotationSchedule* schedule = manager->rotation;
  if (schedule == nullptr || schedule->ops == nullptr) return 0;
  return schedule->ops->operation_of_day(schedule, media_set);
}

}  // namespace

void MUM_EnsureCandidateList(MediaManager* manager) {
  if (manager->candidates != nullptr) return;
  manager->candidates = CL_NewOfRecords(kMaxCandidates, 20, sizeof(MediaCandidate));
  CL_SetCompare(manager->candidates, MUM_CompareByFlags);
}

void MUM_StartCandidateList(MediaManager* manager) {
  MUM_EnsureCandidateList(manager);
  CL_SetCompare(manager->candidates, MUM_CompareByFlags);
}

CandidateFlagInput MUM_FlagInputOf(MediaManager* manager, DbTable* media, uint16_t media_set,
                                   bool from_database) {
  CandidateFlagInput input{};
  RotationSchedule* schedule = manager->rotation;
  // Without a schedule the zeroed job operation, state set, time and rotation settings stand, so
  // the rotation rules do not apply.
  if (schedule != nullptr) {
    input.job_operation = schedule->job_operation;
    input.state_set = APBU_RotationStateMediaSet(schedule);
    input.job_time = schedule->job_time.time;
    input.rotation = APBU_RotationSettings(schedule);
  }
  input.operation = OperationFor(manager, media_set);
  input.current_set = manager->current_set;
  input.alternate_set = manager->alternate_set;
  input.overwrite = manager->overwrite;
  input.from_database = from_database;
  if (from_database && media != nullptr) {
    input.allows_mixed_usage = DB_MediumAllowsMixedUsage(media);
    input.has_cleanable_checkpoints = DB_MediumHasCleanableCheckpoints(media);
  }
  return input;
}

void MUM_CandidateFromMedium(MediaManager* manager, DbTable* media, MediaCandidate* candidate) {
  const DbMediaRecord record = DB_GetMedia(media);
  *candidate = MediaCandidate{};
  candidate->owner = manager;
  // The candidate was cleared just before, and copying one byte less than the field keeps the tag
  // terminated.
  std::memcpy(candidate->identity.tag, record.prefix, sizeof candidate->identity.tag - 1);
  std::memcpy(candidate->identity.name, record.label,
              strnlen(record.label, sizeof record.label));
  candidate->media_type = record.media_type;
  candidate->media_set = record.media_set_id;
  candidate->medium_identifier = record.identifier;
  candidate->last_update = record.last_update_time;
  const CandidateFlagInput input = MUM_FlagInputOf(manager, media, record.media_set_id, true);
  candidate->usable_space = MUM_UsableSpace(record, input);
  candidate->operation = input.operation;
  candidate->flags = MUM_MediumFlags(record, record.media_set_id, input);
  // Added after the record's own flags because the record may still show free space on a medium
  // that a worker of this job found full.
  if (MUM_FoundFullInJob(manager, candidate->identity)) candidate->flags |= kCandFull;
}

void MUM_RememberFullMedium(MediaManager* manager, const MediaIdentity& medium) {
  // Only a labelled medium is one medium: a blank's identity stands for any
  // blank.
  if (medium.name[0] == '\0' || std::strncmp(medium.tag, kTagBlankLabel, 7) == 0) return;
  if (!MUM_FoundFullInJob(manager, medium)) manager->full_media.push_back(medium);
}

bool MUM_FoundFullInJob(const MediaManager* manager, const MediaIdentity& medium) {
  for (const MediaIdentity& full : manager->full_media) {
    if (MUM_SameIdentity(full, medium)) return true;
  }
  return false;
}

Status MUM_InsertCandidate(MediaManager* manager, const MediaCandidate& candidate) {
  MUM_EnsureCandidateList(manager);
  Status status = CL_InsertSorted(manager->candidates, &candidate);
  // The switch needs no new sort. A qualified flag word is at most 0x1FFFF, so it sorts before the
  // unqualified entries on flags alone, and the finer order matters from the second qualified
  // candidate on. A failed insert leaves the order as it was.
  if (!status && MUM_IsQualified(candidate.flags)) {
    CL_SetCompare(manager->candidates, MUM_CompareFully);
  }
  return status;
}

void MUM_FillPlaceholder(MediaManager* manager, uint16_t media_set, const char* label,
                         MediaCandidate* candidate) {
  *candidate = MediaCandidate{};
  candidate->owner = manager;
  candidate->placeholder = 1;
  candidate->media_set = media_set;
  std::memcpy(candidate->identity.tag, kTagBlankLabel, sizeof candidate->identity.tag - 1);
  std::memcpy(candidate->identity.name, label,
              strnlen(label, sizeof candidate->identity.name - 1));
  // A bare record with just the tag and the set lets MUM_MediumFlags judge the placeholder by the
  // same set rules as a real medium.
  DbMediaRecord record{};
  std::memcpy(record.prefix, kTagBlankLabel, sizeof record.prefix - 1);
  record.media_set_id = media_set;
  const CandidateFlagInput input = MUM_FlagInputOf(manager, nullptr, media_set, false);
  candidate->operation = input.operation;
  candidate->flags = MUM_MediumFlags(record, media_set, input);
}

uint8_t MUM_DrivePriority(MediaManager* manager, const DriveEntry& entry,
                          const MediaCandidate& candidate) {
  NearLineInput near_line{};
  const uint16_t op = candidate.operation;
  // MUM_DrivePriorityFor looks at the near-line input for these operations alone, so the others
  // are spared the database lookup.
  if (op >= 4353 && op <= 4366) {
    DbTable* archive = DB_NewArchiveTable(DB_GetProcessControlDatabase(), kScdTypeCodeKey);
    // An empty status means the record was found. Otherwise archive_readable stays false, and the
    // priority comes out as 0.
    if (!DB_FindRecord(archive, DB_FirstKey, DB_NextKey)) {
      DbArchiveRecord record{};
      DB_DecodeArchive(archive->record->buffer, &record);
      near_line.archive_readable = true;
      near_line.near_line_devices = record.near_line_devices != 0;
      RotationSchedule* schedule = manager->rotation;
      if (near_line.near_line_devices && schedule != nullptr && schedule->ops != nullptr) {
        near_line.near_line_set = schedule->ops->is_near_line_set(schedule, candidate.media_set);
      }
    }
    DB_DeleteTable(archive);
  }
  return MUM_DrivePriorityFor(entry, op, near_line);
}

// Zero means unable to serve, so it must not take part in the minimum: drives with priorities 3, 0
// and 2 give 2. A manager without a drive list gives 0.
uint8_t MUM_BestDrivePriority(MediaManager* manager, const MediaCandidate& candidate) {
  uint8_t best = 0;
  for (uint32_t i = 0; manager->drives != nullptr && i < manager->drives->count; ++i) {
    DriveEntry entry{};
    if (!CL_Get(manager->drives, i, &entry).ok()) continue;
    const uint8_t priority = MUM_DrivePriority(manager, entry, candidate);
    if (priority != 0 && (best == 0 || priority < best)) best = priority;
  }
  return best;
}

}  // namespace orv
