// The steps the planners share and the two planners over the job's targets.
#include "jobctl/volume_planner.h"

#include <cstring>

#include "database/control/system_control_db.h"
#include "database/control/ts_record.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/process_control_db.h"
#include "foundation/status_routing.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/planner_internal.h"

namespace orv {
namespace {

bool IsVolume(const DbVolumeRecord& v) { return v.resource_is_volume != 0; }

// Takes targets from the list until one has a volume record; APBU-67 (the
// update ended) after the last one.
Status PlanNextTarget(VolumePlanner* planner, PlannedVolume* out) {
  // Every way out except success ends the planning update. A planned volume leaves it open,
  // because the next call goes on with the same update and table.
  for (;;) {
    NetLocation target{};
    if (planner->target_index >= planner->targets->count) {
      planner_internal::EndPlanning(planner);
      return STATUS_New(kApbuNoMoreVolumes, nullptr, "");
    }
    // The index moves on before the read is judged, so no entry is taken twice, even when its read
    // fails.
    if (Status status = CL_Get(planner->targets, planner->target_index++, &target)) {
      planner_internal::EndPlanning(planner);
      return status;
    }
    Status status = DB_FindVolumeByPath(planner->volumes, &target);
    if (status.code() == kDbNotFound) {
      EH_ReportStatus(STATUS_GetReporter(),
                      STATUS_New(kApbuUnknownTarget, nullptr, "%s", target.text));
      // An unknown target costs only its report. With targets X, Y, Z and only Z recorded, one
      // call reports X and Y and returns Z.
      continue;
    }
    if (status) {
      // A volume record that cannot be read for damage is not an unknown
      // volume: the failure names the damaged file, and the target is not
      // called unknown.
      if (!STATUS_HasCode(status.get(), kDbFileDamaged)) {
        STATUS_Chain(&status, STATUS_New(kApbuUnknownTarget, nullptr, "%s", target.text));
      }
      planner_internal::EndPlanning(planner);
      return status;
    }
    // A record whose fields its layout cannot hold would send the worker
    // to a history database that is not there: the job fails here, naming
    // the record and its file.
    if (Status damaged = DB_CheckVolumeBounds(planner->volumes)) {
      planner_internal::EndPlanning(planner);
      return damaged;
    }
    planner_internal::FillPlanned(planner, &target, out);
    return nullptr;
  }
}

// The end of the first walk means that no target was a known volume: the
// job fails, and it fails because of them, so each target's APBU-18 (also
// reported as it was skipped) leads the end.
Status NoTargetKnown(VolumePlanner* planner, Status end) {
  Status unknown;
  for (uint32_t i = 0; i < planner->targets->count; ++i) {
    NetLocation target{};
    // An entry that cannot be read is left out, since there is no path to name; the end status is
    // still chained behind the others.
    if (CL_Get(planner->targets, i, &target)) continue;
    STATUS_Chain(&unknown, STATUS_New(kApbuUnknownTarget, nullptr, "%s", target.text));
  }
  STATUS_Chain(&unknown, std::move(end));
  return unknown;
}

// Starts the walk over from target 0, so it can be called again on the same planner. Only here
// does running out of targets become the unknown-target failure; in VolumeNext the same end code
// is the normal finish.
Status VolumeFirst(VolumePlanner* planner, PlannedVolume* out) {
  planner->target_index = 0;
  NetLocation first{};
  // Read only to see that the list gives a first entry. A failure returns before the update is
  // opened, so there is nothing to end.
  if (Status status = CL_Get(planner->targets, 0, &first)) return status;
  if (Status status = planner_internal::BeginPlanning(planner)) return status;
  Status status = PlanNextTarget(planner, out);
  if (status.code() == kApbuNoMoreVolumes) return NoTargetKnown(planner, std::move(status));
  return status;
}

Status VolumeNext(VolumePlanner* planner, PlannedVolume* out) {
  return PlanNextTarget(planner, out);
}

// Chooses the operation for the record the table stands on and stores it in current_backup_op,
// which NextA later reads to tell a preliminary maintenance from the job's own operation.
uint16_t ChooseA(VolumePlanner* planner, DbTable* volumes) {
  DbVolumeRecord v = DB_GetVolume(volumes);
  uint16_t choice = planner->operation;
  // Maintenance goes ahead of the job's operation when one of the state's maintenance bits is set.
  // A verify job is exempt and runs as asked.
  if ((v.state & kVolumeMaintenanceBits) != 0 && planner->operation != kOpVerify) {
    choice = kOpMaintenance;
    v.maintenance_done = 1;
  } else {
    APBU_DowngradeIncremental(volumes, &choice, true);
    v = DB_GetVolume(volumes);
  }
  v.current_backup_op = choice;
  DB_PutVolume(volumes, v);
  STATUS_TakeCode(DB_WriteTableRecord(volumes));
  return choice;
}

// Decides what follows a finished operation; 0 means nothing does. Take a migrate-all job on a
// volume with a maintenance bit: ChooseA stored maintenance, so the first call returns migrate-all
// and stores it. The second call finds migrate-all stored, returns 0 and stores 0. It works on its
// own table from FindVolume, so the walk's position in planner->volumes is not moved.
uint16_t NextA(VolumePlanner* planner, const NetLocation* volume, const OperationResult* result) {
  uint16_t next = 0;
  DbTable* volumes = planner_internal::FindVolume(planner, volume);
  if (volumes == nullptr) return 0;
  DbVolumeRecord v = DB_GetVolume(volumes);
  // The second test keeps a maintenance job from following itself: there the stored maintenance is
  // the job's own operation. The result of a preliminary maintenance is not looked at, so the
  // job's operation follows either way.
  if (v.current_backup_op == kOpMaintenance && planner->operation != kOpMaintenance) {
    next = planner->operation;
    APBU_DowngradeIncremental(volumes, &next, true);
    v = DB_GetVolume(volumes);
  } else {
    v.maintenance_done = 0;
    // Only a full backup with result 0 lifts the demand for one; any other outcome leaves the bit
    // as it was.
    if (result->op_code == kOpBackupFull && result->result == 0) {
      v.state = static_cast<uint8_t>(v.state & ~kVolumeFullBackupRequired);
    }
  }
  v.current_backup_op = next;
  DB_PutVolume(volumes, v);
  STATUS_TakeCode(DB_WriteTableRecord(volumes));
  planner_internal::ReleaseVolume(planner, volumes);
  return next;
}

// Unlike ChooseA, this neither looks at the state bits nor writes the record: the job's operation
// stands, except that an incremental or differential of a resource that is no volume becomes a
// full backup.
uint16_t ChooseB(VolumePlanner* planner, DbTable* volumes) {
  const DbVolumeRecord v = DB_GetVolume(volumes);
  uint16_t choice = planner->operation;
  if ((choice == kOpBackupIncremental || choice == kOpBackupDifferential) && !IsVolume(v)) {
    choice = kOpBackupFull;
    EH_ReportStatus(STATUS_GetReporter(),
                    STATUS_New(kApbuNotAVolume, nullptr, "%s", planner_internal::VolumeName(v).c_str()));
  }
  return choice;
}

uint16_t NextB(VolumePlanner*, const NetLocation*, const OperationResult*) { return 0; }
void Nothing(VolumePlanner*, const WorkItem*) {}
void NothingFailed(VolumePlanner*, const WorkItem*, const OperationResult*) {}

// Both planners walk the targets alike and differ only in the choice of the operation and of what
// follows it. The entries are positional and must keep the field order of PlannerOps.
constexpr PlannerOps kPlannerA = {VolumeFirst, VolumeNext, ChooseA, NextA,
                                  Nothing,     NothingFailed, planner_internal::Destroy};
constexpr PlannerOps kPlannerB = {VolumeFirst, VolumeNext, ChooseB, NextB,
                                  Nothing,     NothingFailed, planner_internal::Destroy};

}  // namespace

namespace planner_internal {

// The value-initialisation leaves the target list empty; the two constructors below set it
// afterwards, and it must be set before the first walk. The volume table belongs to the planner
// and is released by Destroy.
VolumePlanner* NewPlanner(const PlannerOps* ops, uint16_t operation,
                          SystemControlDatabase* database) {
  auto* planner = new VolumePlanner{};
  planner->ops = ops;
  planner->operation = operation;
  planner->database = database;
  planner->volumes = DB_NewVolumeTable(database, kVolumeSequenceKey);
  return planner;
}

// Ends an update that a walk left open, then releases the table. The planner itself is freed by
// APBU_DeletePlanner, and the target list is left to its owner.
void Destroy(VolumePlanner* planner) {
  EndPlanning(planner);
  DB_DeleteTable(planner->volumes);
  planner->volumes = nullptr;
}

// The updating flag pairs each begin with one end. A walk restarted before its end keeps the open
// update, and a failed begin leaves the flag at 0, so no end is sent for it.
Status BeginPlanning(VolumePlanner* planner) {
  if (planner->updating != 0) return nullptr;
  Status status = DB_BeginUpdate(planner->database);
  if (!status) planner->updating = 1;
  return status;
}

// May be called repeatedly: after a walk has ended the update, the call from Destroy finds the
// flag at 0 and does nothing.
void EndPlanning(VolumePlanner* planner) {
  if (planner->updating == 0) return;
  planner->updating = 0;
  STATUS_TakeCode(DB_EndUpdate(planner->database));
}

// The planner's table must already stand on the volume's record, since the operation, target
// service and order key are all taken from it. With planner A the choice also writes that record.
void FillPlanned(VolumePlanner* planner, const NetLocation* volume, PlannedVolume* out) {
  *out = PlannedVolume{};
  out->volume = *volume;
  out->operation = planner->ops->choose_operation(planner, planner->volumes);
  APBU_TargetServiceOfVolume(planner->volumes, &out->restrict_concurrency, &out->target_service);
  out->order_key = static_cast<uint16_t>(DB_GetVolume(planner->volumes).sequence);
}

// Opens an update and a table of its own, independent of the walk's. A non-null result must go
// back through ReleaseVolume, or the update stays open; on null everything has already been
// undone.
DbTable* FindVolume(VolumePlanner* planner, const NetLocation* volume) {
  if (DB_BeginUpdate(planner->database)) return nullptr;
  DbTable* volumes = DB_NewVolumeTable(planner->database, kVolumeSequenceKey);
  if (DB_FindVolumeByPath(volumes, volume)) {
    ReleaseVolume(planner, volumes);
    return nullptr;
  }
  return volumes;
}

void ReleaseVolume(VolumePlanner* planner, DbTable* volumes) {
  DB_DeleteTable(volumes);
  STATUS_TakeCode(DB_EndUpdate(planner->database));
}

// The length is bounded by the field, so a name that fills it without a terminator is not read
// past its end.
std::string VolumeName(const DbVolumeRecord& v) {
  return std::string(v.resource_name, strnlen(v.resource_name, sizeof(v.resource_name)));
}

}  // namespace planner_internal

// The planner keeps the pointer to the targets and reads the list at each step, so the list must
// outlive it.
VolumePlanner* APBU_NewVolumePlannerA(uint16_t operation, DynArray* targets) {
  VolumePlanner* planner =
      planner_internal::NewPlanner(&kPlannerA, operation, DB_GetProcessControlDatabase());
  planner->targets = targets;
  return planner;
}

VolumePlanner* APBU_NewVolumePlannerB(uint16_t operation, DynArray* targets) {
  VolumePlanner* planner =
      planner_internal::NewPlanner(&kPlannerB, operation, DB_GetProcessControlDatabase());
  planner->targets = targets;
  return planner;
}

void APBU_DeletePlanner(VolumePlanner* planner) {
  if (planner == nullptr) return;
  planner->ops->destroy(planner);
  delete planner;
}

// Both outputs are zeroed first and stay 0 when there is no database or no service record with the
// volume's identifier.
void APBU_TargetServiceOfVolume(DbTable* volumes, uint32_t* restrict_concurrency,
                                uint32_t* target_service) {
  *restrict_concurrency = 0;
  *target_service = 0;
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr) return;
  DbTable* services = DB_NewTsTable(scd, kTsKey);
  DbTsRecord key{};
  key.identifier = static_cast<uint32_t>(DB_GetVolume(volumes).target_service_id);
  DB_PutTs(services, key);
  // The search takes its key from the record just put into the table and, on success, leaves the
  // table on the service found.
  if (!DB_FindRecord(services, DB_FindKey, nullptr)) {
    const DbTsRecord service = DB_GetTs(services);
    *restrict_concurrency = service.restrict_concurrency;
    *target_service = service.identifier;
  }
  DB_DeleteTable(services);
}

// The pointer leads into the caller's copy of the record, so a change counts only once that copy
// is put back. Operation 5, for example, gives the backup entry and 12 the archive entry; an
// operation of no group gives null, and the callers then leave the record alone.
DbLastOperation* APBU_EntryOfOperation(DbVolumeRecord* volume, uint16_t operation) {
  switch (operation) {
    case kOpMaintenance:
    case kOpVerify:
      return &volume->maintenance;
    case 8:
    case 9:
    case 10:
    case 12:
    case 14:
    case kOpArchiveAll:
    case kOpArchiveList:
    case kOpMigrateAll:
    case kOpMigrateList:
    case 0x110C:
      return &volume->archive;
    default:
      if ((operation >= 4 && operation <= 7) || (operation >= kOpBackupFull && operation <= 0x110B)) {
        return &volume->backup;
      }
      return nullptr;
  }
}

// Changes only the table's current record; the caller has to write it. The same holds for
// APBU_RecordVolumeResult.
void APBU_MarkOperationChosen(DbTable* volumes, uint16_t operation) {
  DbVolumeRecord v = DB_GetVolume(volumes);
  DbLastOperation* entry = APBU_EntryOfOperation(&v, operation);
  if (entry == nullptr) return;
  entry->op_code = operation;
  entry->result = kResultChosen;
  DB_PutVolume(volumes, v);
}

void APBU_RecordVolumeResult(VolumePlanner* planner, DbTable* volumes,
                             const OperationResult* result) {
  DbVolumeRecord v = DB_GetVolume(volumes);
  DbLastOperation* entry = APBU_EntryOfOperation(&v, result->op_code);
  if (entry == nullptr) return;
  // "Not done" replaces only the chosen mark. If the entry still holds 0 from an earlier run and
  // was not marked this time, that 0 survives; a marked entry takes the new result.
  if (result->result != kResultNotDone || entry->result == kResultChosen) {
    entry->result = result->result;
  }
  if (result->op_code == kOpBackupFull) {
    if (result->result == 0) {
      // A failed full backup sets the bit only when the planner's new_set is on. While it is set,
      // APBU_DowngradeIncremental turns incrementals and differentials into full backups.
      v.state = static_cast<uint8_t>(v.state & ~kVolumeFullBackupRequired);
    } else if (result->result != kResultNotDone && planner->new_set != 0) {
      // Tested before the bit is set below, so the first failure passes without this report and a
      // second one in a row gets it.
      if ((v.state & kVolumeFullBackupRequired) != 0) {
        EH_ReportStatus(STATUS_GetReporter(),
                        STATUS_New(kApbuFullBackupFailedAgain, nullptr, "%s",
                                   planner_internal::VolumeName(v).c_str()));
      }
      v.state = static_cast<uint8_t>(v.state | kVolumeFullBackupRequired);
    }
  }
  DB_PutVolume(volumes, v);
}

// `report` governs only the message for a resource that is no volume; a full backup forced by the
// state bit is reported regardless. The record itself is not changed.
void APBU_DowngradeIncremental(DbTable* volumes, uint16_t* operation, bool report) {
  if (*operation != kOpBackupIncremental && *operation != kOpBackupDifferential) return;
  const DbVolumeRecord v = DB_GetVolume(volumes);
  if (!IsVolume(v)) {
    *operation = kOpBackupFull;
    if (report) {
      EH_ReportStatus(STATUS_GetReporter(), STATUS_New(kApbuNotAVolume, nullptr, "%s",
                                                       planner_internal::VolumeName(v).c_str()));
    }
  } else if ((v.state & kVolumeFullBackupRequired) != 0) {
    *operation = kOpBackupFull;
    EH_ReportStatus(STATUS_GetReporter(), STATUS_New(kApbuFullBackupNeeded, nullptr, "%s",
                                                     planner_internal::VolumeName(v).c_str()));
  }
}

// Only archive-all is replaced, and without a report; an archive of a list stays as it is.
void APBU_DowngradeArchive(DbTable* volumes, uint16_t* operation) {
  if (*operation == kOpArchiveAll && !IsVolume(DB_GetVolume(volumes))) *operation = kOpBackupFull;
}

}  // namespace orv
