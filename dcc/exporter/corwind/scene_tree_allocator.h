#pragma once

// SceneTreeAllocator: the scene-tree SDK's allocator interface over a foundation Allocator.
// Requests of fewer than 4 bytes take 4, so that shrinking a container to 0 bytes still gets a
// block; the sizes given to deallocate are not needed.

#include "foundation/memory/allocator.h"
#include "scene_tree_sdk/vector.h"

namespace gorvane {

class SceneTreeAllocator : public scene_tree_sdk::IAllocator
{
public:
	explicit SceneTreeAllocator(Allocator &a) : _allocator(a) {}

	void *allocate(uint64_t size, uint32_t alignment) override;
	void *reallocate(void *ptr, uint64_t old_size, uint64_t new_size, uint32_t alignment) override;
	void deallocate(void *ptr, uint64_t size) override;

private:
	Allocator &_allocator;
};

} // namespace gorvane
