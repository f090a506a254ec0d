/*
 * Moves a container's elements to a new block by copying their bytes, running no constructor or
 * destructor. The new block is taken before the old one is freed, so if the allocator throws, the
 * container keeps its old block and capacity. A separate check vets handing a whole block from one
 * container to another.
 */
#include "foundation/collection/array_storage.h"

#include <cstring>

#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"

namespace gorvane {
namespace array_storage {

void *reallocate(Allocator *allocator, void *old, uint32_t size, uint32_t n, size_t element_size,
	size_t element_align, uint32_t &capacity)
{
	const uint32_t align = element_align > 4 ? uint32_t(element_align) : 4;
	const AllocationResult result = allocator->allocate_with_result(uint64_t(n) * element_size, align);
	uint64_t new_capacity = n;
	if (result.size) {
		// Rounds down to whole elements: 10 elements of 12 bytes ask for 120, and a usable size of
		// 128 still gives 10.
		new_capacity = result.size / element_size;
		GV_ASSERT_TEXT(new_capacity >= n, __func__, "new_capacity >= capacity", "Assertion failed");
		if (new_capacity > UINT32_MAX)
			new_capacity = UINT32_MAX;
	}
	if (size)
		std::memcpy(result.p, old, size_t(size) * element_size);
	allocator->deallocate(old);
	capacity = uint32_t(new_capacity);
	return result.p;
}

void release(Allocator *allocator, void *data)
{
	if (allocator)
		allocator->deallocate(data);
}

void check_move(Allocator *to, Allocator *from)
{
	GV_ASSERT_TEXT(
		to == nullptr || to == from || (!to->is_temp_allocator() && !(from && from->is_temp_allocator())),
		__func__,
		"_allocator == nullptr || _allocator == other._allocator || (!_allocator->is_temp_allocator() && "
		"!other._allocator->is_temp_allocator())",
		"Move semantics isn't allowed in objects using temp allocators");
}

} // namespace array_storage
} // namespace gorvane
