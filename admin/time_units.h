// Time units of the configuration records (days kept as seconds).
#pragma once

#include <cstdint>

namespace orv {

inline constexpr uint32_t kSecondsPerDay = 86400;

}  // namespace orv
