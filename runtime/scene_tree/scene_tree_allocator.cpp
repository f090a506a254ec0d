/*
 * Routes the scene tree's allocation calls to a foundation allocator, and builds growth from
 * allocate, copy and free.
 */
#include "scene_tree/scene_tree_allocator.h"

#include "foundation/memory/allocator.h"

#include <cstring>

namespace gorvane {

void *SceneTreeAllocator::allocate(uint64_t size, uint32_t alignment)
{
	return _allocator.allocate(size < 4 ? 4 : size, alignment);
}

void *SceneTreeAllocator::reallocate(void *ptr, uint64_t old_size, uint64_t new_size, uint32_t alignment)
{
	void *p = _allocator.allocate(new_size < 4 ? 4 : new_size, alignment);
	// On failure the old block is neither copied nor freed, so the caller still owns it.
	if (!p)
		return nullptr;
	const uint64_t keep = old_size < new_size ? old_size : new_size;
	if (ptr && keep)
		std::memcpy(p, ptr, keep);
	_allocator.deallocate(ptr);
	return p;
}

void SceneTreeAllocator::deallocate(void *ptr, uint64_t) { _allocator.deallocate(ptr); }

} // namespace gorvane
