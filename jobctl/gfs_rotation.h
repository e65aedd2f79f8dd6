// The state arithmetic of the GFS rotation (the schedule class itself is
// made by APBU_NewGfsRotation, rotation_schedule.h).
#pragma once

#include <cstdint>

namespace orv {

// The state after a rotation to the set of `sequence`: that set's bit alone
// (the shift count taken modulo 32), so the state set is always the set of
// the last rotation.
uint32_t APBU_GfsStateUpdate(uint32_t state, int sequence, int active_sets);

}  // namespace orv
