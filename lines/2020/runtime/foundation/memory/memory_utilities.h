#pragma once

#include <cstdint>

namespace gorvane {
namespace memory_utilities {

inline bool is_aligned(const void *p, uint64_t align) { return uintptr_t(p) % align == 0; }
inline uint64_t align_up(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }
inline bool is_power_of_two(uint64_t value) { return (value & (value - 1)) == 0; }

// Fill patterns: every new block of the system, page, slot, heap and arena allocators reads
// 0x66, every freed one 0x77.
constexpr unsigned char NEW_FILL = 0x66;
constexpr unsigned char FREED_FILL = 0x77;

} // namespace memory_utilities
} // namespace gorvane
