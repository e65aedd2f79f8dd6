// Volume operation planners: turn a job into one work item per volume and,
// each time a worker finishes an operation on a volume, say which operation
// comes next, keeping the volume record's account of what is being done and
// what the last operations gave.
//
// Four classes share one operation table: VolumePlannerA and VolumePlannerB
// walk the job's own targets; RotationPlannerA and RotationPlannerB walk the
// installation's volume table for rotation jobs. The planning (First up to
// the end of Next) runs inside one update of the System Control Database.
#pragma once

#include <cstdint>

#include "database/control/volume_record.h"
#include "runtime/dyn_array.h"
#include "runtime/net_location.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;
struct RotationSchedule;
struct SystemControlDatabase;
struct VolumePlanner;
struct WorkItem;

// The operation result handed to a planner: the item's operation and the
// worker's result code (DbLastOperation's layout, the rest zero).
using OperationResult = DbLastOperation;

// Result codes kept in a last-operation entry besides the worker's own.
inline constexpr int32_t kResultChosen = 1;
inline constexpr int32_t kResultNotDone = 2;

struct PlannedVolume {
  NetLocation volume;
  uint16_t operation;
  uint32_t restrict_concurrency;
  uint32_t target_service;
  uint16_t order_key;
};

struct PlannerOps {
  Status (*first)(VolumePlanner* planner, PlannedVolume* out);
  Status (*next)(VolumePlanner* planner, PlannedVolume* out);
  uint16_t (*choose_operation)(VolumePlanner* planner, DbTable* volumes);
  uint16_t (*next_operation)(VolumePlanner* planner, const NetLocation* volume,
                             const OperationResult* result);
  void (*unfinished)(VolumePlanner* planner, const WorkItem* item);
  void (*failed)(VolumePlanner* planner, const WorkItem* item, const OperationResult* result);
  void (*destroy)(VolumePlanner* planner);
};

struct VolumePlanner {
  const PlannerOps* ops;
  uint16_t operation;           // the job's, or the rotation's operation of the day
  uint32_t new_set;             // rotation planners: the job moved to a new media set
  DynArray* targets;            // volume planners: NetLocation records, not owned
  uint32_t target_index;        // the next target to take
  DbTable* volumes;             // DBVOLUME, key 6; owned
  RotationSchedule* rotation;   // rotation planners; not owned
  SystemControlDatabase* database;
  uint32_t updating;            // the planning's update is open
};

// The planning's end: APBU-67 from Next. First of a rotation planner without
// any volume to work on: APBU-29.
//
// RotationPlannerB resumes a rotation job that did not complete. Within the
// night it resumes (no rotation fell due since), it plans the volumes whose
// work was left (in maintenance, or an operation that did not succeed),
// each maintenance followed by the backup; when no volume has work left, it
// plans every active volume as RotationPlannerA does, so that the resumed
// night still backs up. On a later night it plans every active volume:
// those with work left take it up, the others get the night's operation.
[[nodiscard]] VolumePlanner* APBU_NewVolumePlannerA(uint16_t operation, DynArray* targets);
[[nodiscard]] VolumePlanner* APBU_NewVolumePlannerB(uint16_t operation, DynArray* targets);
[[nodiscard]] VolumePlanner* APBU_NewRotationPlannerA(uint16_t operation,
                                                      RotationSchedule* rotation);
[[nodiscard]] VolumePlanner* APBU_NewRotationPlannerB(uint16_t operation,
                                                      RotationSchedule* rotation);
void APBU_DeletePlanner(VolumePlanner* planner);

// Shared steps over a DBVOLUME table's working record.
void APBU_DowngradeIncremental(DbTable* volumes, uint16_t* operation, bool report);
void APBU_DowngradeArchive(DbTable* volumes, uint16_t* operation);
// The last-operation entry of the operation's family, or null.
DbLastOperation* APBU_EntryOfOperation(DbVolumeRecord* volume, uint16_t operation);
void APBU_MarkOperationChosen(DbTable* volumes, uint16_t operation);
void APBU_RecordVolumeResult(VolumePlanner* planner, DbTable* volumes,
                             const OperationResult* result);
void APBU_TargetServiceOfVolume(DbTable* volumes, uint32_t* restrict_concurrency,
                                uint32_t* target_service);

}  // namespace orv
