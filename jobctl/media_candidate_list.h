// The media manager's candidate list: candidates made from DBMEDIA records
// and placeholders, kept in rank order, and the drive priority of the
// manager's drives for a candidate.
#pragma once

#include <cstdint>

#include "jobctl/media_candidate.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;
struct MediaManager;

// Makes the manager's candidate list (flag order) when it has none.
void MUM_EnsureCandidateList(MediaManager* manager);
// The start of a build of the candidates: the list (made when missing) is
// in the flag order again, whatever order the last preparation's refresh
// left it in (none until a qualified candidate came). Without it a medium
// of the set walked after an unqualified one (a full medium, say) would go
// to the end of the list, behind a blank.
void MUM_StartCandidateList(MediaManager* manager);
// The flag inputs of the manager's job for a record of `media_set`.
CandidateFlagInput MUM_FlagInputOf(MediaManager* manager, DbTable* media, uint16_t media_set,
                                   bool from_database);
// Fills `candidate` from the working DBMEDIA record of `media`.
void MUM_CandidateFromMedium(MediaManager* manager, DbTable* media, MediaCandidate* candidate);
// Remembers a medium on which a worker of the job left work for another
// medium: the worker found no room there for what is left, met (the medium
// ended) or estimated (the capacity rule), so a candidate of it is full for
// the rest of the job (`kCandFull`), whatever its record's free and total
// space say. Its record is left as it is: a later job may use what room the
// estimate kept back.
void MUM_RememberFullMedium(MediaManager* manager, const MediaIdentity& medium);
bool MUM_FoundFullInJob(const MediaManager* manager, const MediaIdentity& medium);
// Inserts in rank order; a qualified candidate switches the list to the full
// order from then on. The insert's status.
Status MUM_InsertCandidate(MediaManager* manager, const MediaCandidate& candidate);
// A placeholder ("{SIDBL}") for a new medium of `media_set` named `label`.
void MUM_FillPlaceholder(MediaManager* manager, uint16_t media_set, const char* label,
                         MediaCandidate* candidate);
// The best drive priority among the manager's drives for the candidate's
// operation and set: 0 when no drive can serve it.
uint8_t MUM_DrivePriority(MediaManager* manager, const DriveEntry& entry,
                          const MediaCandidate& candidate);
uint8_t MUM_BestDrivePriority(MediaManager* manager, const MediaCandidate& candidate);

}  // namespace orv
