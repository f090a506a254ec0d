#pragma once

// Alignment arithmetic of the allocators. Alignments are powers of two, never 0.

#include <cstdint>

namespace gorvane {
namespace memory_utilities {

template <class T> constexpr T align_up(T value, T alignment)
{
	return (value + alignment - 1) & ~(alignment - 1);
}
template <class T> constexpr T align_down(T value, T alignment) { return value & ~(alignment - 1); }
template <class T> constexpr bool is_aligned(T value, T alignment) { return value % alignment == 0; }
inline bool is_aligned(const void *p, uintptr_t alignment) { return uintptr_t(p) % alignment == 0; }
inline char *align_up(char *p, uintptr_t alignment)
{
	return reinterpret_cast<char *>(align_up(uintptr_t(p), alignment));
}
template <class T> constexpr T max(T a, T b) { return a < b ? b : a; }

} // namespace memory_utilities
} // namespace gorvane
