/*
 * One database lock covers the whole run, from finding the set's record to marking volumes.
 * Without that record neither the log nor any medium is touched. A failed purge skips the volume
 * step, yet the tables are still deleted and the lock still given back.
 */
#include "jobctl/media_set_recycle.h"

#include <cstring>

#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/control/media_set_record.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/db_table.h"
#include "foundation/status_routing.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_manager.h"
#include "jobctl/rotation_schedule.h"
#include "runtime/error_log.h"

namespace orv {

Status APBU_RecycleMediaSet(SystemControlDatabase* database, RotationSchedule* schedule,
                            MediaManager* manager, ErrorLog* log, uint16_t set) {
  DbTable* sets = DB_NewMediaSetTable(database, kMediaSetIdKey);
  DbTable* media = DB_NewMediaTable(database, kMediaIdKey);
  Status status = DB_LockDatabase(database);
  if (status) {
    DB_DeleteTable(sets);
    DB_DeleteTable(media);
    return status;
  }
  // The search takes its key from the table's current record, so the identifier has to be put
  // there first.
  DbMediaSetRecord key{};
  key.identifier = set;
  DB_PutMediaSet(sets, key);
  status = DB_FindRecord(sets, DB_FindKey, nullptr);
  if (!status) {
    // The extra zero byte ends the string for %s even when the label fills its whole field.
    char label[kMediaSetLabelSize + 1] = {};
    std::memcpy(label, DB_GetMediaSet(sets).label, kMediaSetLabelSize);
    if (schedule->new_set != 0) {
      // The report of the new set is the first line of the new log.
      EH_RestartErrorLog(log);
      EH_ReportStatus(STATUS_GetReporter(), STATUS_New(kRmNewSetLogCleared, nullptr, "%s", label));
    } else {
      EH_ReportStatus(STATUS_GetReporter(), STATUS_New(kApbuSetReused, nullptr, "%s", label));
    }
    DB_FilterMediaBySet(media, set);
    DB_FilterMediaNotRetired(media);
    // Age is measured from the job's own time, so every medium is judged against the same moment.
    const int32_t now = schedule->job_time.time;
    const auto age = static_cast<int32_t>(APBU_RotationSettings(schedule).backup_days_kept);
    uint32_t deleted = 0;
    status = DB_ForEachRecord(media, 0, nullptr, [&](DbTable* t, uint32_t*) {
      return DB_PurgeMediumCheckpoints(t, now, age, &deleted);
    });
    // Volumes are walked only after a purge that removed something; with deleted still 0 their
    // records stay as they are.
    if (!status && deleted != 0) {
      DbTable* volumes = DB_NewVolumeTable(database, kVolumeIdKey);
      status = DB_ForEachRecord(volumes, 0, nullptr,
                                [](DbTable* t, uint32_t*) { return DB_MarkVolumeRotated(t); });
      DB_DeleteTable(volumes);
    }
  }
  DB_DeleteTable(sets);
  DB_DeleteTable(media);
  // Unlocking runs after a failure too, and its own error also keeps the overwrite flag set below.
  STATUS_Chain(&status, DB_UnlockDatabase(database));
  if (manager != nullptr && !status) manager->overwrite = 0;
  return status;
}

}  // namespace orv
