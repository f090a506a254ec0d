#pragma once

// SceneTreeAllocator: the scene tree's allocator interface over a foundation Allocator; every
// export of the 2018 line (Tessary and Corwind) makes one for its scene database.

#include "scene_tree_sdk/vector.h"

namespace gorvane {

class Allocator;

class SceneTreeAllocator : public scene_tree_sdk::IAllocator
{
public:
	explicit SceneTreeAllocator(Allocator &a) : _allocator(a) {}
	// At least 4 bytes, so that a request of 0 bytes still gets a block.
	void *allocate(uint64_t size, uint32_t alignment) override;
	// A new block of at least 4 bytes holding the smaller of the two sizes; frees the old block.
	void *reallocate(void *ptr, uint64_t old_size, uint64_t new_size, uint32_t alignment) override;
	// Frees through the foundation allocator; the size is not needed.
	void deallocate(void *ptr, uint64_t size) override;

	Allocator &_allocator;
};

} // namespace gorvane
