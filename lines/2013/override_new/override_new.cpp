// Global new and delete over the C run-time heap. They complain ("Don't use new!", "Don't use
// delete!") only while the guard is set, then do their work anyway.

#include "foundation/error/assert.h"

#include <cstdlib>
#include <new>

namespace {

void *take(std::size_t size)
{
	void *p = std::malloc(size ? size : 1);
	if (!p)
		throw std::bad_alloc();
	return p;
}

} // namespace

void *operator new(std::size_t size)
{
	GV_ASSERT_MESSAGE(!gorvane::error::new_delete_guard(), "Don't use new!");
	return take(size);
}

void *operator new[](std::size_t size)
{
	GV_ASSERT_MESSAGE(!gorvane::error::new_delete_guard(), "Don't use new!");
	return take(size);
}

void operator delete(void *p) noexcept
{
	if (gorvane::error::new_delete_guard())
		gorvane::error::report_assert(
			__LINE__, __FILE__, "Assertion failed: %s\n\nDon't use delete!", "false");
	std::free(p);
}

void operator delete[](void *p) noexcept
{
	if (gorvane::error::new_delete_guard())
		gorvane::error::report_assert(
			__LINE__, __FILE__, "Assertion failed: %s\n\nDon't use delete!", "false");
	std::free(p);
}

void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete[](p); }
