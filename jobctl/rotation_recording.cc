/*
 * Turns the choice of a media set into records: it creates set records that do not exist, writes
 * the set's times and the library's rotation state, and works out the job's operation. The
 * schedule's job fields must be filled before the record step, which derives its flags from them
 * and from the library as it stood before the job. That step leaves the library's completed mark
 * at 0 and the finish step sets it, so a rotation job that stops in between is resumed on its set.
 */
#include "jobctl/rotation_recording.h"

#include <cstdio>
#include <cstring>

#include "database/core/database.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/core/record_codec.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "foundation/operation_id.h"
#include "foundation/status_routing.h"
#include "jobctl/jobctl_codes.h"

namespace orv {
namespace {

constexpr int kRotationBlock = 7;

// Finds the set record of `id`; DB-1 when it is missing.
Status FindSet(DbTable* sets, uint16_t id) {
  // The working record doubles as the search key, so it is first overwritten with a record that is
  // empty but for the identifier. On success it holds the set that was found.
  DB_SelectKey(sets, kMediaSetIdKey);
  DbMediaSetRecord key{};
  key.identifier = id;
  DB_PutMediaSet(sets, key);
  return DB_FindRecord(sets, DB_FindKey, nullptr);
}

bool IsNotFound(const Status& status) { return status.code() == kDbNotFound; }

// Creates the set `id` with the schedule's sequence and label.
Status CreateSet(RotationSchedule* schedule, DbTable* sets, uint16_t id, int16_t sequence) {
  DbMediaSetRecord set{};
  set.identifier = id;
  set.sequence = sequence;
  Status status = schedule->ops->set_label(schedule, &set);
  if (status) return status;
  DB_ResetTableRecord(sets);
  DB_PutMediaSet(sets, set);
  return DB_AddMediaSet(sets);
}

// Keeps `operation` when a volume that needs work goes on with it (or is
// in maintenance); otherwise a full backup.
uint16_t ResumeCheck(RotationSchedule* schedule, uint16_t operation) {
  // Walks only the volumes the filter keeps and stops at the first match. A walk that ends or
  // fails without a match gives the full backup.
  DbTable* volumes = DB_NewVolumeTable(schedule->database, kVolumeSequenceKey);
  DB_FilterVolumesNeedingWork(volumes);
  bool found = false;
  uint32_t stop_flag = 0;
  Status status = DB_ForEachRecord(volumes, 1, &stop_flag, [&](DbTable* t, uint32_t* stop) {
    const DbVolumeRecord v = DB_GetVolume(t);
    if (v.current_auto_op == operation ||
        (v.current_auto_op == kOpMaintenance && v.resource_is_volume != 0)) {
      found = true;
      *stop = 1;
    }
    return Status();
  });
  (void)status;
  DB_DeleteTable(volumes);
  return found ? operation : kOpBackupFull;
}

}  // namespace

// With last set 5, `wanted` 8 tries 6, 7 and 8, while `wanted` 3 tries 3 alone. Existing sets are
// passed over; a status other than not-found ends the loop and is returned.
Status APBU_AddMissingMediaSets(RotationSchedule* schedule, DbTable* sets, uint16_t wanted) {
  const uint16_t last = APBU_RotationLibrary(schedule).last_media_set;
  uint32_t from = static_cast<uint32_t>(last) + 1;
  if (wanted <= last) from = wanted;  // a gap below the last set: that set alone
  Status status;
  // The counter has 32 bits because a 16-bit one would wrap from 0xFFFF to 0 and never pass a
  // `wanted` of 0xFFFF.
  for (uint32_t id = from; id <= wanted && !status; ++id) {
    status = FindSet(sets, static_cast<uint16_t>(id));
    if (!IsNotFound(status)) continue;
    status = CreateSet(schedule, sets, static_cast<uint16_t>(id),
                       static_cast<int16_t>(APBU_RotationSetIndex(schedule, static_cast<uint16_t>(id))));
  }
  if (!status) schedule->last_set_added = wanted;
  return status;
}

// Does not look for an existing record with the identifier `wanted`: the record step calls this
// only after that search found nothing. For 0, a highest identifier of 12 gives 0x8000, and 0x8003
// gives 0x8004.
Status APBU_AddNamedMediaSet(RotationSchedule* schedule, DbTable* sets, uint16_t wanted) {
  uint16_t id = wanted;
  if (id == 0) {
    DB_SelectKey(sets, kMediaSetIdKey);
    uint32_t highest = 0;
    if (!DB_FindRecord(sets, DB_LastKey, DB_PrevKey)) highest = DB_GetMediaSet(sets).identifier;
    if (highest == 0xFFFF) {
      return STATUS_New(kRmNoSetIdentifierLeft, nullptr, "%s", schedule->set_name);
    }
    id = highest >= kFirstNonRotationMediaSet ? static_cast<uint16_t>(highest + 1)
                                              : kFirstNonRotationMediaSet;
  }
  Status status = CreateSet(schedule, sets, id, 0);
  if (!status) schedule->last_set_added = id;
  return status;
}

Status APBU_RecordRotationWith(RotationSchedule* schedule, const OperationId* operation_id,
                               uint16_t set, RotationStateUpdate update) {
  Database* db = schedule->database;
  Status status = DB_LockDatabase(db);
  if (status || schedule->recorded != 0) {
    (void)DB_UnlockDatabase(db);
    return status;
  }
  status = DB_FindRecord(schedule->library, DB_FindKey, nullptr);
  if (status) {
    (void)DB_UnlockDatabase(db);
    return status;
  }
  DbTable* sets = DB_NewMediaSetTable(db, kMediaSetIdKey);
  const uint16_t state_set = APBU_RotationStateMediaSet(schedule);
  // Set before the writes, so the job counts as recorded even when a later step fails, and a
  // second call changes nothing.
  schedule->recorded = 1;
  // These values depend on the library's state, current set and completed mark, which change
  // below. They have to be taken while the library still describes the previous job.
  schedule->resuming = APBU_RotationResumesSet(schedule, set) ? 1 : 0;
  schedule->new_set = schedule->job_operation == kOpRotationJob && set != state_set ? 1 : 0;
  schedule->near_line_set = schedule->ops->is_near_line_set(schedule, set) ? 1 : 0;
  schedule->operation = schedule->ops->operation_of_day(schedule, set);

  DbMediaLibRecord lib = APBU_RotationLibrary(schedule);
  status = FindSet(sets, set);
  if (IsNotFound(status)) {
    if (schedule->named != 0) {
      status = APBU_AddNamedMediaSet(schedule, sets, set);
      if (!status) set = schedule->last_set_added;
    } else {
      status = APBU_AddMissingMediaSets(schedule, sets, set);
      if (!status && set > lib.last_media_set) {
        // With 5 active sets and last set 5, creating up to set 7 gives 7 active sets and last set
        // 7. Filling a gap below the last set changes neither number.
        lib.active_media_sets = static_cast<uint8_t>(lib.active_media_sets + (set - lib.last_media_set));
        lib.last_media_set = set;
      }
    }
    if (!status) status = FindSet(sets, set);
  }
  if (!status) {
    DbMediaSetRecord record = DB_GetMediaSet(sets);
    if (APBU_IsRotationOperation(schedule->job_operation)) {
      const uint32_t job_time = static_cast<uint32_t>(schedule->job_time.time);
      lib.auto_job_number = operation_id != nullptr ? operation_id->number : 0;
      lib.auto_job_moment = operation_id != nullptr ? operation_id->moment : 0;
      // Stays 0 until APBU_FinishRotation stores 1. APBU_RotationResumesSet reads it to decide
      // whether the next rotation job goes on with this set.
      lib.last_auto_completed = 0;
      if (schedule->new_set != 0) {
        record.last_rotation_time = job_time;
        record.last_automatic_time = job_time;
        lib.rotation_state = update(lib.rotation_state, record.sequence, lib.active_media_sets);
        lib.current_media_set = set;
        lib.last_rotation_time = job_time;
        lib.did_auto_rotate = 1;
      } else if (schedule->resuming != 0 && lib.did_auto_rotate != 0) {
        // did_auto_rotate stays 1 here, so a further resume still takes the rotation block in
        // APBU_OperationOfDayWith.
        record.last_automatic_time = job_time;
      } else {
        lib.did_auto_rotate = 0;
        record.last_automatic_time = job_time;
      }
    }
    DB_PutMediaSet(sets, record);
    status = DB_WriteTableRecord(sets);
    DB_PutMediaLib(schedule->library, lib);
    STATUS_Chain(&status, DB_WriteTableRecord(schedule->library));
  }
  DB_DeleteTable(sets);
  (void)DB_UnlockDatabase(db);
  return status;
}

// A new set takes block 7, and so does a resumed one whose job had rotated; other jobs take the
// weekday's block, for example 3 on a Wednesday. The choice reads library fields that the record
// step changes, so that step asks for it before its update.
uint16_t APBU_OperationOfDayWith(RotationSchedule* schedule, uint16_t set, bool daily_day_block) {
  if (!APBU_IsRotationOperation(schedule->job_operation)) return schedule->job_operation;
  const bool resume =
      APBU_RotationResumesSet(schedule, set) && APBU_RotationLibrary(schedule).did_auto_rotate != 0;
  bool rotation_block = resume || (schedule->job_operation == kOpRotationJob &&
                                   set != APBU_RotationStateMediaSet(schedule));
  const uint16_t index = APBU_RotationSetIndex(schedule, set);
  if (daily_day_block && index >= 1 && index <= 7) rotation_block = false;
  const RotationOperations block = APBU_RotationBlock(
      schedule, rotation_block ? kRotationBlock : schedule->job_time.local.tm_wday);
  uint16_t operation = block.operation;
  if (block.perform_archiving != 0) {
    operation = kOpArchiveAll;
  } else if (block.perform_migration != 0) {
    operation = kOpMigrateAll;
  }
  // A daily set that was moved to its weekday's block skips this check, because rotation_block is
  // false by then.
  if (rotation_block && resume) operation = ResumeCheck(schedule, operation);
  return operation;
}

// A set without a record is built in memory just to get its label and is not stored. With 4 media
// ever in the set the suffix is 5; without a record it is 1.
Status MUM_LabelNewMedium(RotationSchedule* schedule, DbTable* media) {
  DbMediaRecord medium = DB_GetMedia(media);
  DbTable* sets = DB_NewMediaSetTable(schedule->database, kMediaSetIdKey);
  Status status = FindSet(sets, medium.media_set_id);
  DbMediaSetRecord set{};
  if (!status) {
    set = DB_GetMediaSet(sets);
  } else if (IsNotFound(status)) {
    status.reset();
    set.identifier = medium.media_set_id;
    set.sequence = static_cast<int16_t>(APBU_RotationSetIndex(schedule, medium.media_set_id));
    status = schedule->ops->set_label(schedule, &set);
  }
  DB_DeleteTable(sets);
  if (status) return status;
  // The 16 extra bytes hold the colon, an int of up to 11 characters and the terminator. The
  // precision bounds the read when the label fills its field.
  char label[sizeof(set.label) + 16];
  std::snprintf(label, sizeof(label), "%.*s:%d", static_cast<int>(sizeof(set.label)), set.label,
                set.media_ever_in_set + 1);
  DB_SetFieldText(medium.label, label);
  DB_PutMedia(media, medium);
  return nullptr;
}

// Without a record step the library's automatic-job fields still belong to an earlier job, so they
// are left alone.
Status APBU_FinishRotation(RotationSchedule* schedule, bool completed) {
  if (schedule->recorded == 0 || !APBU_IsRotationOperation(schedule->job_operation)) {
    return nullptr;
  }
  Database* db = schedule->database;
  Status status = DB_LockDatabase(db);
  if (status) return status;
  status = DB_FindRecord(schedule->library, DB_FindKey, nullptr);
  if (status) {
    (void)DB_UnlockDatabase(db);
    return status;
  }
  DbMediaLibRecord lib = APBU_RotationLibrary(schedule);
  const uint16_t set_id = lib.current_media_set;
  if (completed && schedule->ops->retires_media(schedule, set_id)) {
    DbTable* sets = DB_NewMediaSetTable(db, kMediaSetIdKey);
    status = FindSet(sets, set_id);
    if (!status) {
      char label[kMediaSetLabelSize + 1] = {};
      std::memcpy(label, DB_GetMediaSet(sets).label, kMediaSetLabelSize);
      DbTable* media = DB_NewMediaTable(db, kMediaIdKey);
      DB_FilterMediaBySet(media, set_id);
      DB_FilterMediaNotRetired(media);
      // The result of retiring is reported, not returned: a failed walk sends its own status and
      // the library record is still written.
      Status walk = DB_ForEachRecord(media, 0, nullptr,
                                     [](DbTable* t, uint32_t*) { return DB_RetireMedium(t); });
      DB_DeleteTable(media);
      if (!walk) {
        EH_ReportStatus(STATUS_GetReporter(),
                        STATUS_New(kApbuMediaRetired, nullptr, "%s", label));
      } else {
        STATUS_Chain(&walk, STATUS_New(kApbuRetireFailed, nullptr, "%s", label));
        EH_ReportStatus(STATUS_GetReporter(), std::move(walk));
      }
    }
    DB_DeleteTable(sets);
  }
  lib.last_auto_completed = completed ? 1 : 0;
  DB_PutMediaLib(schedule->library, lib);
  STATUS_Chain(&status, DB_WriteTableRecord(schedule->library));
  (void)DB_UnlockDatabase(db);
  return status;
}

}  // namespace orv
