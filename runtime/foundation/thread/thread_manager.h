#pragma once

// ThreadManager: the registry of named threads.
//  - One ThreadRecord per known thread: first the thread that made the manager (never removed),
//    then threads started by create_thread (removed by swap_erase when their entry returns, so
//    removal reorders records) and threads registered from elsewhere (kept until the manager dies).
//  - Records and the record vector come from memory_globals::thread_allocator(), which must exist
//    before a manager is made and outlive it; names come from the default allocator.
//  - One lock per manager guards the records. The main thread's id is a separate field written
//    once at construction, so is_main_thread reads nothing that other threads change.
//  - Process-wide: the installed manager (set_thread_manager). The free functions read it; with
//    none installed, names read as "" and is_main_thread answers its argument.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/native_thread.h"
#include "foundation/thread/thread_id.h"

#include <cstdint>

namespace gorvane {

class ThreadManager;

// The body of a thread; its result is ignored.
typedef unsigned (*ThreadEntry)(void *argument);

struct ThreadRecord
{
	// Fatal "memory_globals::is_inited()" before the memory globals exist.
	ThreadRecord(
		ThreadManager *manager, uint32_t thread_id, const char *name, ThreadEntry entry, void *argument);

	ThreadManager *_manager; // null for the creating thread's record
	uint32_t _thread_id;
	uint32_t _thread_id_hash;
	DynamicString _name;
	ThreadEntry _entry; // null for registered threads
	void *_argument;
	NativeThread *_handle; // null for registered threads and the creating thread
};

class ThreadManager
{
public:
	// Records the calling thread under `name`: that thread is the main thread.
	explicit ThreadManager(const char *name);
	// Frees every record; threads it started must have ended.
	~ThreadManager();
	ThreadManager(const ThreadManager &) = delete;
	ThreadManager &operator=(const ThreadManager &) = delete;

	// Starts entry(argument) on a new thread named `name`; returns its id. priority on the Windows
	// scale (0 normal); stack_size 0 is the default. Fatal "Failed to set thread priority" when the
	// thread cannot be made or given its priority.
	uint32_t create_thread(
		const char *name, ThreadEntry entry, void *argument, int priority, unsigned stack_size);
	// Records a thread started elsewhere, after naming it for the debugger.
	void register_thread(uint32_t thread_id, const char *name);
	// Returns when the last created thread with this id has ended; at once when no record has the
	// id or the record is a registered one.
	void wait_for_thread(uint32_t thread_id);
	bool is_registered(uint32_t thread_id);
	// The name of the first record with the id (or id hash), else "". Valid while the record lives.
	const char *thread_name(uint32_t thread_id);
	const char *thread_name_from_hash(uint32_t id_hash);
	// Sends every record's name to the debugger once each time a debugger newly attaches.
	void rename_all_for_debugger();

	uint32_t main_thread_id() const { return _main_thread_id; }

private:
	// The body of every created thread (argument: its record).
	friend void thread_main(void *record);
	void remove_calling_thread();
	// The index of the first record that `match` accepts, or -1; under the lock.
	template <class Match> int find_first(Match match) const;
	void append(ThreadRecord *r);

	Vector<ThreadRecord *> _records;
	CriticalSection _lock;
	const uint32_t _main_thread_id;
};

// murmur_hash_32 of the id's 4 bytes, seed 0.
uint32_t thread_id_hash(uint32_t thread_id);

// Installs (null: removes) the process-wide manager; reads it.
void set_thread_manager(ThreadManager *manager);
ThreadManager *thread_manager();

// The calling thread's name in the installed manager; "" without one.
const char *current_thread_name();
// The installed manager's lookup by id hash; "" without one.
const char *thread_name_from_hash(uint32_t id_hash);
// Whether the calling thread made the installed manager; if_no_manager without one.
bool is_main_thread(bool if_no_manager);

// Names a thread for the debugger (thread_id CALLING_THREAD: the calling thread). Harmless
// without a debugger; the system keeps 15 bytes of the name.
void set_debugger_thread_name(uint32_t thread_id, const char *name);

} // namespace gorvane
