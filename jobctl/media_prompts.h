// The media manager's talks with the operator: the question about the head
// of the list when no candidate is usable, the question about a candidate
// with remarks, the check before the media prompt, the media prompt itself
// (shown on every monitor, answered by a key) and the prompt step of the
// mount loop that acts on the answer.
#pragma once

#include <cstdint>

#include "jobctl/media_candidate.h"
#include "runtime/status.h"

namespace orv {

struct MediaManager;

// Key codes of a media prompt's answers.
inline constexpr uint16_t kKeyEnter = 10;
inline constexpr uint16_t kKeyEscape = 27;

// No usable candidate: checks the drives for the head of the list, then an
// attended job gets state 2 (ask the operator) and an unattended one the
// reporter's question, whose answer becomes the state.
Status MUM_AskForMedium(MediaManager* manager, uint32_t* state);
// The question about a candidate with remarks, starting from state 4 (use
// it); an attended job gets state 2.
Status MUM_AskForCandidate(MediaManager* manager, const MediaCandidate& candidate,
                           uint32_t* state);
// MUM_AskForCandidate; state 2 becomes 4 when the candidate's flags lie
// within the flags accepted before.
Status MUM_CheckCandidate(MediaManager* manager, const MediaCandidate& candidate,
                          uint32_t* state);

// Settles a candidate without the prompt when nothing speaks against it, or
// asks the reporter's question about it. An empty candidate (empty tag) is
// searched first. *settled 1: use the candidate.
Status MUM_PrePromptCheck(MediaManager* manager, MediaCandidate* candidate, uint32_t* settled);
// Shows the media prompt and waits for the answer; *candidate is the answer
// candidate (empty when the answer named none).
Status MUM_PromptOperator(MediaManager* manager, MediaCandidate* candidate);
// Handles one key for the answered list place; false when the key means
// nothing here.
bool MUM_HandleAnswer(MediaManager* manager, uint32_t place, uint16_t key);
// State 2 of the mount loop: the prompt, then the answered medium. *state 4
// with *candidate and *place when a located medium was answered or found
// after the drives were looked at again; else 10.
Status MUM_PromptStep(MediaManager* manager, MediaCandidate* candidate, uint32_t* place,
                      uint32_t* state);

}  // namespace orv
