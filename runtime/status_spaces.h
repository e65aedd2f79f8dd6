// Code-space tests on status chains.
//
// Statuses made from foreign results (target services, name utilities) carry
// the result itself as their code and a code space other than 0; callers ask
// whether a chain holds such a status, or one particular foreign result.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

// True when any status of the chain belongs to the code space.
bool STATUS_InCodeSpace(const StatusObject* chain, uint32_t code_space);

// True when a status of the chain holds `code` in the code space.
bool STATUS_HasForeignCode(const StatusObject* chain, StatusCode code, uint32_t code_space);

}  // namespace orv
