#pragma once

// Named threads and the table of the threads a manager knows: id (the kernel's thread id), a hash of
// the id, name and, for threads it started, a handle.
//
// - A started thread is listed before it runs its entry and unlisted by itself when the entry
//   returns, so thread_name(id) is the name from create_thread's return until then, "" after.
// - Whoever takes a started thread's handle (ThreadManager::thread_handle) joins it with
//   thread_manager::wait_for_thread or gives it up with thread_manager::detach_thread. A thread
//   whose handle nobody took when its entry returns detaches itself, so a thread that ends before
//   anyone asks for it is not left unjoinable.
// - unregister_thread of a started thread removes its record at once (detaching the thread when
//   nobody took its handle); the thread then finds nothing to remove when its entry returns. A
//   second unregister of an id changes nothing.
// - The manager's lock guards the records; names are returned as pointers valid while the record
//   lives. Records and the records vector come from the "thread" allocator, which must exist before a
//   manager is made (thread_manager::create_thread_allocator) and outlive it.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/string_stream.h"
#include "foundation/collection/vector.h"
#include "foundation/thread/critical_section.h"

#include <cstdint>
#include <pthread.h>

namespace gorvane {

class ThreadManager;
class TraceAllocator;

struct ThreadHandle
{
	pthread_t thread;
	bool valid;
};

struct ThreadRecord
{
	explicit ThreadRecord(Allocator &name_allocator);

	ThreadManager *manager;
	uint32_t id;
	uint32_t id_hash;
	DynamicString name;
	void (*entry)(void *);
	void *argument;
	ThreadHandle handle;
	// Set under the manager's lock when thread_handle hands the handle out.
	bool handle_given;
};

class ThreadManager
{
public:
	static constexpr uint32_t NO_THREAD = 0xFFFFFFFF;

	// Lists the calling thread under `name`.
	explicit ThreadManager(const char *name);
	~ThreadManager();

	// Starts a thread running entry(argument); its id. Priority 0 is normal: a thread may not
	// raise its priority here, and asking is not an error.
	uint32_t create_thread(const char *name, void (*entry)(void *), void *argument, int32_t priority);
	void register_thread(uint32_t id, const char *name);
	void unregister_thread(uint32_t id);

	ThreadHandle thread_handle(uint32_t id);
	const char *thread_name(uint32_t id);
	const char *thread_name_by_hash(uint32_t id_hash);
	void write_registered_threads(StringStream &stream);
	uint32_t record_count();

private:
	ThreadRecord *make_record(uint32_t id, const char *name);
	void free_record(ThreadRecord *record);
	void finish_started_thread(uint32_t id);
	// The index of the record of `id`, or the record count; under the lock.
	uint32_t find_record(uint32_t id) const;
	static void *start(void *record);

	Vector<ThreadRecord *> _records;
	CriticalSection _lock;
};

namespace thread_manager {

// The process-wide manager (null: none). Nothing in the library makes one.
void set_manager(ThreadManager *manager);
ThreadManager *manager();
const char *current_thread_name();
const char *thread_name_by_hash(uint32_t id_hash);
void wait_for_thread(ThreadHandle handle);
void detach_thread(ThreadHandle handle);
// Tells an attached debugger, and the system, the thread's name (at most 15 bytes reach the system).
void set_thread_name(pthread_t thread, const char *name);

// The "thread" allocator: a thread-safe trace allocator over the default allocator, in storage of
// the application static allocator.
TraceAllocator *create_thread_allocator();
void destroy_thread_allocator();
TraceAllocator *thread_allocator();

} // namespace thread_manager
} // namespace gorvane
