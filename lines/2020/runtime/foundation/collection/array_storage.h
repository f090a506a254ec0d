#pragma once

// The storage rules shared by Array and Vector (both relocate their elements by copying bytes):
//  - set_capacity takes the allocator's usable size as extra capacity (a usable size below the
//    request is a failed assertion; an allocator that reports no size gives exactly the request);
//  - growing to hold m elements sets the capacity to the larger of m and twice the old plus 10;
//  - moving storage between containers is refused when either side is a temporary allocator
//    and the allocators differ.

#include <cstddef>
#include <cstdint>

namespace gorvane {

class Allocator;

namespace array_storage {

// Allocates n elements of `element_size` (n > 0), copies `size` elements' bytes from `old`, frees
// `old`. Returns the new block; `capacity` receives the new capacity.
void *reallocate(Allocator *allocator, void *old, uint32_t size, uint32_t n, size_t element_size,
	size_t element_align, uint32_t &capacity);
// Frees the block (null passes).
void release(Allocator *allocator, void *data);
inline uint32_t grown_capacity(uint32_t capacity, uint32_t needed)
{
	const uint32_t doubled = capacity * 2 + 10;
	return needed > doubled ? needed : doubled;
}
// The move rule; reports the assertion when it is broken.
void check_move(Allocator *to, Allocator *from);

} // namespace array_storage
} // namespace gorvane
