#pragma once

// Block handling shared by Array and Vector: growth policy and raw relocation of elements.

#include "foundation/memory/allocator.h"

#include <cstdint>
#include <cstring>

namespace gorvane {
namespace array_storage {

// The capacity grow() asks for: max(wanted, 2 * capacity + 10), clamped to 32 bits.
inline uint32_t grown_capacity(uint32_t capacity, uint32_t wanted)
{
	uint64_t c = 2 * uint64_t(capacity) + 10;
	if (c < wanted)
		return wanted;
	return c > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(c);
}

// Index of x among the `size` elements at `data`, or `size` when x is not one of them.
template <class T> uint32_t index_in(const T *data, uint32_t size, const T *x)
{
	uintptr_t begin = reinterpret_cast<uintptr_t>(data), at = reinterpret_cast<uintptr_t>(x);
	if (at < begin || at >= begin + uint64_t(size) * sizeof(T))
		return size;
	return uint32_t((at - begin) / sizeof(T));
}

// Larger of two signed 32-bit integers.
inline int maximum(int a, int b) { return a > b ? a : b; }

// A block for n elements (null for 0) holding the first `size` elements of `old` as raw bytes.
// The old block is not given back: the caller does that once it no longer reads it.
template <class T> T *relocated_block(Allocator &a, const T *old, uint32_t size, uint32_t n)
{
	if (n == 0)
		return nullptr;
	T *block = static_cast<T *>(a.allocate(uint64_t(n) * sizeof(T), uint32_t(maximum(int(alignof(T)), 4))));
	if (size)
		std::memcpy(static_cast<void *>(block), static_cast<const void *>(old), uint64_t(size) * sizeof(T));
	return block;
}

} // namespace array_storage
} // namespace gorvane
