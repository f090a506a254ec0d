/*
 * Passes the scene-tree SDK's memory requests on to a foundation allocator; a reallocation takes a
 * new block, copies the shared part and frees the old.
 */
#include "scene_tree_allocator.h"

#include <algorithm>
#include <cstring>

namespace gorvane {

void *SceneTreeAllocator::allocate(uint64_t size, uint32_t alignment)
{
	return _allocator.allocate(std::max<uint64_t>(size, 4), alignment);
}

void *SceneTreeAllocator::reallocate(void *ptr, uint64_t old_size, uint64_t new_size, uint32_t alignment)
{
	void *p = _allocator.allocate(std::max<uint64_t>(new_size, 4), alignment);
	// The old block is untouched here and still belongs to the caller.
	if (!p)
		return nullptr;
	if (ptr)
		std::memcpy(p, ptr, std::min(old_size, new_size));
	_allocator.deallocate(ptr);
	return p;
}

void SceneTreeAllocator::deallocate(void *ptr, uint64_t) { _allocator.deallocate(ptr); }

} // namespace gorvane
