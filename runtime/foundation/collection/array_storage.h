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

// Moves the first `size` elements into a block for n elements (see relocated_block) and gives the
// old block back; data and capacity then describe the new block.
template <class T> void replace_block(Allocator &a, T *&data, uint32_t size, uint32_t &capacity, uint32_t n)
{
	T *block = relocated_block(a, data, size, n);
	a.dealloc(data);
	data = block;
	capacity = n;
}

// Makes room for one more element, growing by grown_capacity() when the block is full; returns
// where x lies afterwards: an element of the block moves with it, anything else stays put.
template <class T>
const T *make_room_for_one(Allocator &a, T *&data, uint32_t size, uint32_t &capacity, const T *x)
{
	if (size + 1 <= capacity)
		return x;
	uint32_t index = index_in(data, size, x);
	uint32_t n = grown_capacity(capacity, 0);
	if (n != capacity)
		replace_block(a, data, size, capacity, n);
	return index < size ? data + index : x;
}

// Moves the elements after pos (up to end) down one place as raw bytes, over *pos.
template <class T> void close_gap(T *pos, T *end)
{
	std::memmove(static_cast<void *>(pos), static_cast<const void *>(pos + 1), (end - pos - 1) * sizeof(T));
}

} // namespace array_storage
} // namespace gorvane
