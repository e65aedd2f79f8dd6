// Pieces the planner classes share (not part of the planners' interface).
#pragma once

#include <string>

#include "jobctl/volume_planner.h"

namespace orv::planner_internal {

VolumePlanner* NewPlanner(const PlannerOps* ops, uint16_t operation,
                          SystemControlDatabase* database);
void Destroy(VolumePlanner* planner);
// The planning's own update of the database, begun once by First and ended
// at the end of the volumes, on a failure or when the planner goes.
Status BeginPlanning(VolumePlanner* planner);
void EndPlanning(VolumePlanner* planner);
// The planned volume of the planner's current record (its choice made).
void FillPlanned(VolumePlanner* planner, const NetLocation* volume, PlannedVolume* out);
// A table on the volume inside an update of its own, or null (nothing open)
// when the update or the search fails; ReleaseVolume ends both.
DbTable* FindVolume(VolumePlanner* planner, const NetLocation* volume);
void ReleaseVolume(VolumePlanner* planner, DbTable* volumes);
std::string VolumeName(const DbVolumeRecord& volume);

}  // namespace orv::planner_internal
