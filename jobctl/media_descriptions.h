// Media identities from drives, volumes and changer elements, and the texts
// and prompt entries that show candidates to the operator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/media_identity.h"
#include "jobctl/media_candidate.h"
#include "runtime/status.h"
#include "service/channel_messages.h"

namespace orv {

struct MediaManager;

inline constexpr StatusCode kMumStateReady = 0x2D0041;
inline constexpr StatusCode kMumStateUsable = 0x2D0042;
inline constexpr StatusCode kMumStateNotUsable = 0x2D0043;
inline constexpr StatusCode kMumStateRefused = 0x2D0049;
inline constexpr StatusCode kMumStateNoDrive = 0x2D004A;
inline constexpr StatusCode kMumPlaceMailSlot = 0x2D0044;
inline constexpr StatusCode kMumPlaceDrive = 0x2D0045;
inline constexpr StatusCode kMumPlaceSlot = 0x2D0046;
inline constexpr StatusCode kMumAnyName = 0x2D0040;

inline constexpr size_t kCandidateTextSize = kMediaIdentityTextSize;
inline constexpr size_t kLocationTextSize = 64;
inline constexpr size_t kPromptTextSize = 45;
inline constexpr size_t kPromptSlotSize = 33;
inline constexpr size_t kPromptLocationSize = 40;

void MUM_IdentityOfDrive(MediaIdentity* identity, MediaDevice* drive);
void MUM_IdentityFromTapeHeader(MediaIdentity* identity, MdVolume* volume);
void MUM_IdentityOfElement(MediaIdentity* identity, const Mald* element);
bool MUM_SameIdentity(const MediaIdentity& a, const MediaIdentity& b);

// The candidate's texts: its name and its description, kept here beside
// the identities because every description of a medium uses them.
void MUM_CandidateNameText(const MediaCandidate& candidate, char* buffer, size_t size);
void MUM_CandidateText(const MediaCandidate& candidate, char* buffer, size_t size);

StatusCode MUM_CandidateStateId(const MediaCandidate& candidate);
void MUM_CandidateStateText(const MediaCandidate& candidate, char* buffer, size_t size);
void MUM_LocationText(const MediaCandidate& candidate, char* buffer, size_t size);
void MUM_LocationField(MediaManager* manager, const MediaCandidate& candidate, char* buffer,
                       size_t size, StatusCode* identifier);
void MUM_MarkText(const MediaCandidate& candidate, char* buffer, size_t size);
void MUM_SlotText(const MediaCandidate& candidate, char* buffer, size_t size);
void MUM_MediaTypeText(const MediaCandidate& candidate, char* buffer, size_t size);

// In a changer / in a drive.
inline bool MUM_InChanger(const MediaCandidate& c) { return c.changer != nullptr; }
inline bool MUM_InDrive(const MediaCandidate& c) { return c.drive != nullptr; }
bool MUM_IsListed(const MediaManager* manager, const MediaCandidate& candidate);

// The entry of the candidate at `place` for a media prompt (header left to
// the caller); *listed 0 when the filter leaves it out.
Status MUM_FillPromptItem(MediaManager* manager, uint32_t place, PromptListItem* item,
                          uint32_t* listed);
// The same candidate as one listing line.
Status MUM_CandidateListLine(MediaManager* manager, uint32_t place, char* line, size_t size);

}  // namespace orv
