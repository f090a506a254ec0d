/*
 * Keeps one allocator pointer per thread: each thread starts with null, and a pointer set on one
 * thread is not seen by another.
 */
#include "foundation/thread/thread_manager.h"

#include "foundation/error/assert.h"

namespace gorvane {
namespace threads {

namespace {
thread_local Allocator *thread_allocator = nullptr;
}

Allocator &get_frame_thread_allocator()
{
	GV_ASSERT(thread_allocator != nullptr);
	return *thread_allocator;
}

Allocator *frame_thread_allocator() { return thread_allocator; }

void set_frame_thread_allocator(Allocator *allocator) { thread_allocator = allocator; }

} // namespace threads
} // namespace gorvane
