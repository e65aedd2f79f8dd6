// What the media manager does with a picked candidate: mounting it (through
// its changer when it has one), checking the medium read, the operator's
// confirmation, the question about a candidate's remarks, the changer
// actions behind the operator's keys, and the comparisons the selection
// shares.
#pragma once

#include <cstdint>

#include "jobctl/media_candidate.h"
#include "runtime/status.h"

namespace orv {

struct MediaManager;

// Answers and mount-loop states.
inline constexpr uint32_t kStateAsk = 2;
inline constexpr uint32_t kStateNoMedium = 3;
inline constexpr uint32_t kStateUse = 4;
inline constexpr uint32_t kStateDrivesChanged = 5;
inline constexpr uint32_t kStateTryAgain = 10;
inline constexpr uint32_t kStateKeepChosen = 12;
inline constexpr uint16_t kAnswerLearn = 17;

MediaCandidate* MUM_NewCandidate();
void MUM_SetElement(MediaCandidate* candidate, const Mald* mald);

bool MUM_IdentityMatches(const MediaCandidate& candidate, const MediaIdentity& identity);
bool MUM_SameLocation(const MediaCandidate& a, const MediaCandidate& b);
// List compare: 0 when the element is the key's medium in the key's drive.
int MUM_SameDriveMedium(const void* element, const void* key);

// True when a changer's move failed because the changer's contents changed
// since the job looked: the medium to move had left its element, or the
// element to put one into had been filled. Another job moved a medium in
// between; the job looks at the changer again.
bool MUM_ChangerMovedMeanwhile(const Status& status);

// The chain that names what speaks against the candidate (none when there
// is nothing to say) and the answer set to ask it with.
Status MUM_CandidateQuestion(const MediaCandidate& candidate, StatusCode* answer_set);
// Reported without being shown, for a candidate that is not clean.
void MUM_ReportRemarks(const MediaCandidate& candidate);

// The candidate's volume, fetched from its drive when it has none yet.
// MUM-8 when the drive gives no volume object.
Status MUM_VolumeOfCandidate(MediaCandidate* candidate, MdVolume** volume);
Status MUM_EjectCandidate(MediaCandidate* candidate);
Status MUM_ReleaseCandidate(MediaCandidate* candidate);
Status MUM_UnloadLoadDrive(MediaManager* manager, MediaCandidate* candidate);
Status MUM_MountCandidate(MediaCandidate* candidate);
Status MUM_ConfirmMedium(MediaManager* manager, MediaCandidate* candidate, uint32_t* state);

// The operator's keys C, E, I, L and U; failures are reported.
void MUM_ChangerAction(MediaManager* manager, MediaCandidate* candidate, char key);
bool MUM_ShouldLearn(MediaManager* manager);
// Every changer of the session loads its media whose labels are unknown or
// unreadable, so that their labels become known; *state becomes 5 (look at
// the drives again). A cancel stops the changer being learned when an
// operator is present and ends the learning when not.
Status MUM_LearnChangers(MediaManager* manager, uint32_t* state);

// The job is attended: its status display is not marked as running without
// an operator.
bool MUM_OperatorPresent(const MediaManager* manager);

}  // namespace orv
