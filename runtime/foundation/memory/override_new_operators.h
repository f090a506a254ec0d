#pragma once

// Installs the guarded global operator new and delete. Include in exactly one source file of the
// program or library that wants the guard; they allocate from the C run-time heap.

#include "foundation/error/assert.h"
#include "foundation/memory/override_new.h"

#include <cstdlib>
#include <new>

void *operator new(std::size_t size)
{
	GV_ASSERT_MESSAGE(gorvane::is_new_delete_allowed(), "Don't use new!");
	if (void *p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}

void *operator new[](std::size_t size) { return operator new(size); }

// Both sides are the C heap here, which the compiler cannot see once these are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept
{
	GV_ASSERT_MESSAGE(gorvane::is_new_delete_allowed(), "Don't use delete!");
	std::free(p);
}
#pragma GCC diagnostic pop

void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }
