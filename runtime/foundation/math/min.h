#pragma once

#include <stdint.h>

namespace gorvane {

// The smaller of two counts.
inline uint32_t min(uint32_t a, uint32_t b) { return a < b ? a : b; }

} // namespace gorvane
