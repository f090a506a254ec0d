#pragma once

// Identity of the calling thread.

#include <cstdint>

namespace gorvane {

// The operating system's id of the calling thread; never 0. Cheap: read once per thread.
uint32_t thread_id();
// The number of the processor the calling thread runs on.
uint32_t current_processor();

} // namespace gorvane
