#pragma once

// The calling thread's frame allocator: set by nothing in this library; code that wants scratch
// memory it can free block by block uses it when set.

namespace gorvane {

class Allocator;

namespace threads {

// Asserts "thread_allocator != nullptr" when the thread has none.
Allocator &get_frame_thread_allocator();
// Null when the thread has none.
Allocator *frame_thread_allocator();
void set_frame_thread_allocator(Allocator *allocator);

} // namespace threads
} // namespace gorvane
