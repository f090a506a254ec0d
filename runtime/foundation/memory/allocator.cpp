/*
 * Ties registry membership to construction and destruction, and gives the optional queries neutral
 * defaults.
 */
#include "foundation/memory/allocator.h"

#include "foundation/memory/allocator_registry.h"

namespace gorvane {

Allocator::Allocator(const char *name) : _name(name)
{
	AllocatorRegistry *registry = memory_globals::allocator_registry();
	if (_name && registry)
		registry->add(*this);
}

Allocator::~Allocator()
{
	AllocatorRegistry *registry = memory_globals::allocator_registry();
	// An allocator built before the registry was installed arrives here unlinked, and remove
	// leaves the list alone.
	if (_name && registry)
		registry->remove(*this);
}

uint64_t Allocator::total_allocated() { return 0; }

void Allocator::backing_allocators(Array<Allocator *> &) {}

bool Allocator::is_temp_allocator() { return false; }

} // namespace gorvane
