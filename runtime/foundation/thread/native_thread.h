#pragma once

// Operating-system threads as the thread manager uses them.
//  - A thread is made held: it has an id and can take a priority, but its entry runs only after
//    native_thread_resume. This keeps the "created suspended" order of its owner.
//  - Threads are detached; their end is awaited through the handle, by any number of waiters.
//  - A handle is reference-counted and lives in the C heap, outside every foundation allocator:
//    the thread keeps one reference until after its entry returns, the creator gets one.

#include <cstdint>

namespace gorvane {

class NativeThread;

typedef void (*NativeThreadEntry)(void *argument);

struct NativeThreadStart
{
	NativeThread *handle; // null when no thread could be made
	uint32_t thread_id; // 0 when no thread could be made
};

// Makes a held thread that will run entry(argument); stack_size 0 is the system default.
NativeThreadStart native_thread_create_held(NativeThreadEntry entry, void *argument, uint32_t stack_size);
// Lets a held thread run its entry.
void native_thread_resume(NativeThread *t);
// Returns once the thread's entry has returned (at once if it already has).
void native_thread_wait(NativeThread *t);
// Takes and drops references; the last drop frees the handle.
void native_thread_retain(NativeThread *t);
void native_thread_close(NativeThread *t);

// Gives thread `thread_id` a scheduling priority on the Windows scale (-15 idle, -2 lowest,
// 0 normal, 2 highest, 15 time critical) as a nice value; 0 leaves the inherited one. A raise the
// system refuses for want of privilege is not a failure; false on any other failure.
bool native_thread_set_priority(uint32_t thread_id, int priority);

// The id that names the calling thread in native_thread_set_name.
const uint32_t CALLING_THREAD = 0xffffffffu;
// Names a thread of this process for debuggers and tools; the system keeps the first 15 bytes.
// Returns normally whatever happens (unknown thread, no debugger).
void native_thread_set_name(uint32_t thread_id, const char *name);

} // namespace gorvane
