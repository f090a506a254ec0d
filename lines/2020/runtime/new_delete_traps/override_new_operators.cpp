// The global new and delete operators of a deliverable of the 2020 line. They trap only while the
// process-wide switch is on (nothing in the library turns it on), then behave as malloc and free.

#include <cstdlib>
#include <new>

#include "foundation/error/assert.h"
#include "foundation/memory/override_new.h"

namespace {

void *trapped_new(std::size_t size, const char *function)
{
	if (gorvane::new_delete_trap::enabled())
		GV_FAIL(function, "Don't use new!");
	if (void *p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}

void trapped_delete(void *p, const char *function)
{
	if (gorvane::new_delete_trap::enabled())
		GV_FAIL(function, "Don't use delete!");
	std::free(p);
}

} // namespace

void *operator new(std::size_t size) { return trapped_new(size, "operator new"); }
void *operator new[](std::size_t size) { return trapped_new(size, "operator new[]"); }
void operator delete(void *p) noexcept { trapped_delete(p, "operator delete"); }
void operator delete[](void *p) noexcept { trapped_delete(p, "operator delete[]"); }
void operator delete(void *p, std::size_t) noexcept { trapped_delete(p, "operator delete"); }
void operator delete[](void *p, std::size_t) noexcept { trapped_delete(p, "operator delete[]"); }
