#pragma once

// Address helpers shared by the allocators.

#include <cstdint>

namespace gorvane {
namespace memory_utilities {

// True when the address of p is a multiple of align.
inline bool is_aligned(const void *p, uint64_t align) { return reinterpret_cast<uintptr_t>(p) % align == 0; }

// Bytes from p up to the next multiple of align; 0 when p already is one.
inline uint32_t padding(const void *p, uint64_t align)
{
	uint64_t rest = reinterpret_cast<uintptr_t>(p) % align;
	return rest ? uint32_t(align - rest) : 0;
}

// The address n bytes after p.
inline void *pointer_add(void *p, uint64_t n) { return static_cast<char *>(p) + n; }
inline const void *pointer_add(const void *p, uint64_t n) { return static_cast<const char *>(p) + n; }

// n rounded up to a multiple of align; align need not be a power of two.
inline uint64_t round_up(uint64_t n, uint64_t align) { return (n + align - 1) / align * align; }

} // namespace memory_utilities
} // namespace gorvane
