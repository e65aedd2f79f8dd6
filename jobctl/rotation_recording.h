// Recording a rotation in the library's records, the operation of the day,
// new-medium labels and the finish of a rotation job: the parts both
// rotation classes share.
#pragma once

#include <cstdint>

#include "jobctl/rotation_schedule.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;
struct OperationId;

// A class's new "Current rot state" after a rotation to the set of
// `sequence`, with `active_sets` sets in the rotation.
using RotationStateUpdate = uint32_t (*)(uint32_t state, int sequence, int active_sets);

// The record step (once per job; later calls do nothing): creates missing
// set records, updates the library's current set, state and automatic-job
// fields and the set's times, inside one update of the database.
Status APBU_RecordRotationWith(RotationSchedule* schedule, const OperationId* operation_id,
                               uint16_t set, RotationStateUpdate update);

inline Status APBU_RecordRotation(RotationSchedule* schedule, const OperationId* operation_id,
                                  uint16_t set) {
  return schedule->ops->record_rotation(schedule, operation_id, set);
}

// The operation a set takes today. With `daily_day_block` a daily set
// (index 1 to 7) always takes the block of the job's weekday.
uint16_t APBU_OperationOfDayWith(RotationSchedule* schedule, uint16_t set, bool daily_day_block);

inline uint16_t APBU_OperationOfDay(RotationSchedule* schedule, uint16_t set) {
  return schedule->ops->operation_of_day(schedule, set);
}

// Creates the rotation's set records up to `wanted` that do not exist. A
// set at or below "Last media set id" is created alone.
Status APBU_AddMissingMediaSets(RotationSchedule* schedule, DbTable* sets, uint16_t wanted);
// Creates the set the job names: `wanted`, or for 0 the next identifier
// from 0x8000 on; RM-7 when none is left.
Status APBU_AddNamedMediaSet(RotationSchedule* schedule, DbTable* sets, uint16_t wanted);

// Gives the medium in the table's working record the label "<set label>:<n>",
// n being one more than the media ever in its set.
Status MUM_LabelNewMedium(RotationSchedule* schedule, DbTable* media);

// The end of a job: retires the media of the current set when a completed
// rotation job asks for it, and stores whether the automatic job completed.
Status APBU_FinishRotation(RotationSchedule* schedule, bool completed);

}  // namespace orv
