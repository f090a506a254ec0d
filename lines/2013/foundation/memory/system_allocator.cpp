/*
 * Wraps the C heap and keeps a running total, measured by malloc_usable_size() both on taking and
 * on freeing so that the two cancel out.
 */
#include "foundation/memory/system_allocator.h"

#include <cstddef>
#include <cstdlib>
#include <malloc.h>

namespace gorvane {

void *SystemAllocator::allocate(uint32_t size, uint32_t alignment)
{
	void *p = nullptr;
	if (alignment <= alignof(std::max_align_t)) {
		p = std::malloc(size);
	} else if (posix_memalign(&p, alignment, size) != 0) {
		p = nullptr;
	}
	if (p)
		_total += allocated_size(p);
	return p;
}

void SystemAllocator::deallocate(void *p)
{
	if (!p)
		return;
	// Must come before free(), after which p may not be queried.
	_total -= allocated_size(p);
	std::free(p);
}

uint32_t SystemAllocator::allocated_size(void *p) { return p ? uint32_t(malloc_usable_size(p)) : 0; }

} // namespace gorvane
