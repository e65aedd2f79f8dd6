// The arithmetic of the Tower of Hanoi rotation (the schedule class itself
// is made by APBU_NewHanoiRotation, rotation_schedule.h).
//
// The counter is kept on 32 bits with masks that cannot overflow, so a
// library may plan up to 32 sets; libraries of at most 15 sets count as
// they always did on 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobctl/rotation_schedule.h"

namespace orv {

// The set index of the next increment of `state`, limited to `planned`
// sets; 0 when no set is planned.
uint16_t APBU_HanoiNextIndex(uint32_t state, int planned);

// The state after a rotation to the set of `sequence` (0 for a named set,
// which only masks the state) with `active_sets` sets in the rotation.
uint32_t APBU_HanoiStateUpdate(uint32_t state, int sequence, int active_sets);

// "<library>:A" to "<library>:Z" for sequences 1 to 26, then "<library>:BA"...
void APBU_HanoiLabel(const char* library, int sequence, char* buffer, size_t size);

}  // namespace orv
