// The two planners of rotation jobs: they walk the installation's volume
// table by sequence and lead each volume through the rotation's chain of
// operations (maintenance, archive, backup).
#include <cstring>

#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "foundation/status_routing.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/planner_internal.h"
#include "jobctl/rotation_schedule.h"
#include "jobctl/work_queues.h"

namespace orv {
namespace {

constexpr uint16_t kRotationDoneMarker = 101;  // the first number of APBU-28
constexpr int kRotationBlock = 7;
// A chain has at most maintenance, archive and backup; more steps loop.
constexpr int kMaxChainSteps = 4;

enum class Variant { kA, kB };

Status RotationWalk(VolumePlanner* planner, PlannedVolume* out, bool first) {
  if (first) {
    if (Status status = planner_internal::BeginPlanning(planner)) return status;
  }
  Status status = first ? DB_FindRecord(planner->volumes, DB_FirstKey, DB_NextKey)
                        : DB_FindRecord(planner->volumes, DB_NextKey, DB_NextKey);
  if (status) {
    planner_internal::EndPlanning(planner);
    if (status.code() == kDbNotFound) {
      return STATUS_New(first ? kApbuNoVolumeNeedsWork : kApbuNoMoreVolumes, nullptr, "");
    }
    return status;
  }
  // A record whose fields its layout cannot hold fails the job, named.
  if (Status damaged = DB_CheckVolumeBounds(planner->volumes)) {
    planner_internal::EndPlanning(planner);
    return damaged;
  }
  NetLocation volume{};
  DB_GetVolumePath(planner->volumes, &volume);
  planner_internal::FillPlanned(planner, &volume, out);
  return nullptr;
}

Status RotationFirst(VolumePlanner* planner, PlannedVolume* out) {
  return RotationWalk(planner, out, true);
}
Status RotationNext(VolumePlanner* planner, PlannedVolume* out) {
  return RotationWalk(planner, out, false);
}

bool NeedsMaintenance(const DbVolumeRecord& v) { return (v.state & kVolumeMaintenanceBits) != 0; }

// The operation after `after` in the rotation's chain for the volume in the
// table, downgraded for the volume; 0 when the volume is done.
uint16_t ChainAfter(VolumePlanner* planner, DbTable* volumes, uint16_t after, Variant variant) {
  const DbVolumeRecord v = DB_GetVolume(volumes);
  uint16_t next = 0;
  switch (after) {
    case kOpArchiveAll: {
      const int block = APBU_RotationLibrary(planner->rotation).did_auto_rotate != 0
                            ? kRotationBlock
                            : planner->rotation->job_time.local.tm_wday;
      next = APBU_RotationBlock(planner->rotation, block).operation;
      break;
    }
    case kOpBackupFull:
    case kOpBackupIncremental:
    case kOpBackupDifferential:
    case kOpMigrateAll:  // the day's migration is the volume's last step
    case 0:
      return 0;
    case kOpMaintenance:
      next = variant == Variant::kA ? planner->operation : v.resume_backup_op;
      break;
    default:
      // An operation the chain does not know: the volume is done.
      EH_ReportStatus(STATUS_GetReporter(),
                      STATUS_NewWithFile(kApbuNoNextStep, nullptr, "%hu%hu", kRotationDoneMarker,
                                         after));
      return 0;
  }
  APBU_DowngradeIncremental(volumes, &next, false);
  APBU_DowngradeArchive(volumes, &next);
  // A step that gives the operation just finished again would never end.
  return next == after ? 0 : next;
}

uint16_t ChooseA(VolumePlanner* planner, DbTable* volumes) {
  DbVolumeRecord v = DB_GetVolume(volumes);
  v.maintenance = DbLastOperation{};
  v.archive = DbLastOperation{};
  v.backup = DbLastOperation{};
  uint16_t choice;
  if (NeedsMaintenance(v)) {
    choice = kOpMaintenance;
    v.maintenance_done = 1;
    DB_PutVolume(volumes, v);
  } else {
    DB_PutVolume(volumes, v);
    if (APBU_RotationConfirmFlag(planner->rotation) != 0) {
      choice = kOpMaintenance;
    } else {
      choice = planner->operation;
      APBU_DowngradeIncremental(volumes, &choice, false);
      APBU_DowngradeArchive(volumes, &choice);
    }
  }
  APBU_MarkOperationChosen(volumes, choice);
  v = DB_GetVolume(volumes);
  v.resume_backup_op = planner->operation;
  v.current_auto_op = choice;
  DB_PutVolume(volumes, v);
  STATUS_TakeCode(DB_WriteTableRecord(volumes));
  return choice;
}

uint16_t ChooseB(VolumePlanner* planner, DbTable* volumes) {
  DbVolumeRecord v = DB_GetVolume(volumes);
  bool resume_maintenance = false;
  if (v.current_auto_op == kOpMaintenance) {
    v.resume_backup_op = planner->operation;
    resume_maintenance = true;
  } else if (v.current_auto_op == 0) {
    // Only its maintenance brought the volume here: that did not finish,
    // though the backup went on after it. The backup follows it again, for
    // a night that backs nothing up has not been resumed.
    v.resume_backup_op = planner->operation;
  } else {
    v.resume_backup_op = v.current_auto_op;
  }
  uint16_t choice;
  if (NeedsMaintenance(v) || resume_maintenance) {
    choice = kOpMaintenance;
    v.maintenance_done = 1;
  } else {
    choice = v.resume_backup_op;
  }
  v.current_auto_op = choice;
  DB_PutVolume(volumes, v);
  APBU_MarkOperationChosen(volumes, choice);
  STATUS_TakeCode(DB_WriteTableRecord(volumes));
  return choice;
}

// A resumed job on a later night than the one it resumes: that night is
// over, so every active volume gets the new night's work. A volume whose
// chain the broken night left (in maintenance, or a step that did not
// succeed) takes it up where it stopped; every other volume is planned as a
// night of its own. Each volume's entries then say what this night gave.
uint16_t ChooseResumedNight(VolumePlanner* planner, DbTable* volumes) {
  DbVolumeRecord v = DB_GetVolume(volumes);
  if (!NeedsMaintenance(v) && v.current_auto_op == 0) return ChooseA(planner, volumes);
  v.maintenance = DbLastOperation{};
  v.archive = DbLastOperation{};
  v.backup = DbLastOperation{};
  DB_PutVolume(volumes, v);
  return ChooseB(planner, volumes);
}

uint16_t NextOperation(VolumePlanner* planner, const NetLocation* volume,
                       const OperationResult* result, Variant variant) {
  DbTable* volumes = planner_internal::FindVolume(planner, volume);
  if (volumes == nullptr) return 0;
  APBU_RecordVolumeResult(planner, volumes, result);
  const uint16_t current = DB_GetVolume(volumes).current_auto_op;
  const uint16_t next = ChainAfter(planner, volumes, current, variant);
  APBU_MarkOperationChosen(volumes, next);
  DbVolumeRecord v = DB_GetVolume(volumes);
  // The last step of the chain that did not succeed (its worker lost, or
  // ended with errors) stays the volume's operation: the volume is done
  // for this job, and the job that resumes the set takes it again.
  const bool failed =
      result->result != 0 && result->result != static_cast<int32_t>(kApbuResultNotes);
  v.current_auto_op = next == 0 && failed ? current : next;
  if (next == 0) {
    v.maintenance_done = 0;
    if (variant == Variant::kB) v.resume_backup_op = 0;
  }
  DB_PutVolume(volumes, v);
  STATUS_TakeCode(DB_WriteTableRecord(volumes));
  planner_internal::ReleaseVolume(planner, volumes);
  return next;
}

uint16_t NextA(VolumePlanner* planner, const NetLocation* volume, const OperationResult* result) {
  return NextOperation(planner, volume, result, Variant::kA);
}
uint16_t NextB(VolumePlanner* planner, const NetLocation* volume, const OperationResult* result) {
  return NextOperation(planner, volume, result, Variant::kB);
}

void Unfinished(VolumePlanner* planner, const WorkItem* item, Variant variant) {
  DbTable* volumes = planner_internal::FindVolume(planner, &item->volume);
  if (volumes == nullptr) return;
  uint16_t operation = DB_GetVolume(volumes).current_auto_op;
  for (int step = 0; step < kMaxChainSteps && operation != 0; ++step) {
    OperationResult not_done{};
    not_done.op_code = operation;
    not_done.result = kResultNotDone;
    APBU_RecordVolumeResult(planner, volumes, &not_done);
    operation = ChainAfter(planner, volumes, operation, variant);
  }
  STATUS_TakeCode(DB_WriteTableRecord(volumes));
  planner_internal::ReleaseVolume(planner, volumes);
}

void UnfinishedA(VolumePlanner* planner, const WorkItem* item) {
  Unfinished(planner, item, Variant::kA);
}
void UnfinishedB(VolumePlanner* planner, const WorkItem* item) {
  Unfinished(planner, item, Variant::kB);
}

void Failed(VolumePlanner* planner, const WorkItem* item, const OperationResult* result) {
  DbTable* volumes = planner_internal::FindVolume(planner, &item->volume);
  if (volumes == nullptr) return;
  OperationResult recorded = *result;
  recorded.op_code = item->operation;
  APBU_RecordVolumeResult(planner, volumes, &recorded);
  STATUS_TakeCode(DB_WriteTableRecord(volumes));
  planner_internal::ReleaseVolume(planner, volumes);
}

constexpr PlannerOps kRotationA = {RotationFirst, RotationNext, ChooseA, NextA,
                                   UnfinishedA,   Failed,       planner_internal::Destroy};
// A resumed night with nothing left to resume is planned as the night
// itself, over every active volume: otherwise it would back nothing up and
// count as done, though the night it resumes did not complete.
Status ResumedFirst(VolumePlanner* planner, PlannedVolume* out) {
  Status status = RotationFirst(planner, out);
  if (status.code() != kApbuNoVolumeNeedsWork) return status;
  planner->ops = &kRotationA;
  DB_ClearFilters(planner->volumes);
  DB_FilterVolumesActive(planner->volumes);
  return RotationFirst(planner, out);
}

constexpr PlannerOps kRotationB = {ResumedFirst, RotationNext, ChooseB, NextB,
                                   UnfinishedB,  Failed,       planner_internal::Destroy};
constexpr PlannerOps kResumedNight = {RotationFirst, RotationNext, ChooseResumedNight, NextB,
                                      UnfinishedB,   Failed,       planner_internal::Destroy};

VolumePlanner* NewRotationPlanner(const PlannerOps* ops, uint16_t operation,
                                  RotationSchedule* rotation, void (*filter)(DbTable*)) {
  VolumePlanner* planner = planner_internal::NewPlanner(ops, operation, rotation->database);
  planner->rotation = rotation;
  planner->new_set = rotation->new_set;
  filter(planner->volumes);
  return planner;
}

}  // namespace

VolumePlanner* APBU_NewRotationPlannerA(uint16_t operation, RotationSchedule* rotation) {
  return NewRotationPlanner(&kRotationA, operation, rotation, DB_FilterVolumesActive);
}

VolumePlanner* APBU_NewRotationPlannerB(uint16_t operation, RotationSchedule* rotation) {
  // A rotation fell due since the night it resumes: a new night has come.
  if (rotation->rotations_due != 0) {
    return NewRotationPlanner(&kResumedNight, operation, rotation, DB_FilterVolumesActive);
  }
  return NewRotationPlanner(&kRotationB, operation, rotation, DB_FilterVolumesNeedingWork);
}

}  // namespace orv
