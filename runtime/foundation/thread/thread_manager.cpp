/*
 * Starts threads and keeps a locked list of records by which they can be named and waited for.
 * create_thread builds a record and passes it to a held native thread; once resumed, thread_main
 * names the thread, calls its entry and finally has the manager drop the record. Lookups scan the
 * list by id or by id hash. The free functions near the end reach the installed manager through
 * one atomic pointer and own nothing.
 */
#include "foundation/thread/thread_manager.h"

#include "foundation/collection/hash_function.h"
#include "foundation/error/assert.h"
#include "foundation/error/debugger.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/utility/collection_tools.h"

#include <atomic>

namespace gorvane {

namespace {

std::atomic<ThreadManager *> installed_manager{nullptr};
// Set while no debugger was attached at the last rename_all_for_debugger.
std::atomic<bool> no_debugger_at_last_rename{true};

Allocator &name_allocator()
{
	GV_ASSERT(memory_globals::is_inited());
	return memory_globals::default_allocator();
}

Allocator &record_allocator()
{
	GV_ASSERT(memory_globals::is_inited());
	GV_ASSERT(memory_globals::thread_allocator() != nullptr);
	return *memory_globals::thread_allocator();
}

ThreadRecord *make_record(
	ThreadManager *manager, uint32_t id, const char *name, ThreadEntry entry, void *argument)
{
	return new_object<ThreadRecord>(record_allocator(), manager, id, name, entry, argument);
}

// Closing the handle gives up only the record's own reference; a waiter in wait_for_thread holds
// another.
void destroy_record(ThreadRecord *r)
{
	if (r->_handle)
		native_thread_close(r->_handle);
	delete_object(record_allocator(), r);
}

} // namespace

ThreadRecord::ThreadRecord(
	ThreadManager *manager, uint32_t thread_id, const char *name, ThreadEntry entry, void *argument)
	: _manager(manager), _thread_id(thread_id), _thread_id_hash(thread_id_hash(thread_id)),
	  _name(name_allocator(), name), _entry(entry), _argument(argument), _handle(nullptr)
{}

void thread_main(void *p)
{
	ThreadRecord *r = static_cast<ThreadRecord *>(p);
	set_debugger_thread_name(CALLING_THREAD, r->_name.c_str());
	r->_entry(r->_argument);
	// Frees r, so nothing after this call may use it.
	r->_manager->remove_calling_thread();
}

ThreadManager::ThreadManager(const char *name) : _records(record_allocator()), _main_thread_id(thread_id())
{
	// The creating thread does not pass through thread_main, so its record needs no manager, entry
	// or argument.
	append(make_record(nullptr, _main_thread_id, name, nullptr, nullptr));
}

// After an entry returns, thread_main still reads its record and calls the manager, which is why
// started threads must have ended before both are destroyed.
ThreadManager::~ThreadManager()
{
	CriticalSectionHolder hold(_lock);
	for (uint32_t i = 0; i < _records.size(); ++i)
		destroy_record(_records[i]);
	_records.clear();
	_records.set_capacity(0);
}

template <class Match> int ThreadManager::find_first(Match match) const
{
	for (uint32_t i = 0; i < _records.size(); ++i) {
		if (match(*_records[i]))
			return int(i);
	}
	return -1;
}

void ThreadManager::append(ThreadRecord *r)
{
	CriticalSectionHolder hold(_lock);
	_records.push_back(r);
}

uint32_t ThreadManager::create_thread(
	const char *name, ThreadEntry entry, void *argument, int priority, unsigned stack_size)
{
	// The id is 0 until the native thread exists; the real id and its hash are filled in below.
	ThreadRecord *r = make_record(this, 0, name, entry, argument);
	CriticalSectionHolder hold(_lock);
	// Created held, so that thread_main cannot run before the handle and id are stored and the
	// priority is set.
	NativeThreadStart started = native_thread_create_held(thread_main, r, stack_size);
	int result = started.handle && native_thread_set_priority(started.thread_id, priority);
	GV_ASSERT_MESSAGE(result != 0, "Failed to set thread priority");
	r->_handle = started.handle;
	r->_thread_id = started.thread_id;
	native_thread_resume(started.handle);
	// The thread's removal of its record waits for this lock, so the record is in the list first.
	r->_thread_id_hash = thread_id_hash(r->_thread_id);
	_records.push_back(r);
	// Read while the lock is still held: a short-lived thread could otherwise have removed and
	// freed r already.
	return r->_thread_id;
}

void ThreadManager::register_thread(uint32_t thread_id, const char *name)
{
	set_debugger_thread_name(thread_id, name);
	append(make_record(this, thread_id, name, nullptr, nullptr));
}

void ThreadManager::wait_for_thread(uint32_t thread_id)
{
	NativeThread *handle = nullptr;
	{
		CriticalSectionHolder hold(_lock);
		// Scans from the end, so when several records share an id, the one latest in the list is
		// chosen.
		for (uint32_t i = _records.size(); i-- > 0;) {
			if (_records[i]->_thread_id == thread_id) {
				handle = _records[i]->_handle;
				break;
			}
		}
		if (!handle)
			return;
		// The record, and its reference, may go while we wait.
		native_thread_retain(handle);
	}
	// Waits without the lock, because the ending thread needs it in remove_calling_thread; holding
	// it here would deadlock.
	native_thread_wait(handle);
	native_thread_close(handle);
}

bool ThreadManager::is_registered(uint32_t thread_id)
{
	CriticalSectionHolder hold(_lock);
	return find_first([&](const ThreadRecord &r) { return r._thread_id == thread_id; }) >= 0;
}

const char *ThreadManager::thread_name(uint32_t thread_id)
{
	CriticalSectionHolder hold(_lock);
	int i = find_first([&](const ThreadRecord &r) { return r._thread_id == thread_id; });
	return i < 0 ? "" : _records[uint32_t(i)]->_name.c_str();
}

const char *ThreadManager::thread_name_from_hash(uint32_t id_hash)
{
	CriticalSectionHolder hold(_lock);
	int i = find_first([&](const ThreadRecord &r) { return r._thread_id_hash == id_hash; });
	return i < 0 ? "" : _records[uint32_t(i)]->_name.c_str();
}

void ThreadManager::rename_all_for_debugger()
{
	bool attached = is_debugger_present();
	// Names are sent only on the change from detached to attached. For calls that see no, yes,
	// yes, no, yes, the second and fifth send. The flag is shared by the whole process, not kept
	// per manager.
	if (attached && no_debugger_at_last_rename.load()) {
		CriticalSectionHolder hold(_lock);
		for (uint32_t i = 0; i < _records.size(); ++i)
			set_debugger_thread_name(_records[i]->_thread_id, _records[i]->_name.c_str());
	}
	no_debugger_at_last_rename.store(!attached);
}

void ThreadManager::remove_calling_thread()
{
	uint32_t id = thread_id();
	CriticalSectionHolder hold(_lock);
	int i = find_first([&](const ThreadRecord &r) { return r._thread_id == id; });
	if (i < 0)
		return;
	// The pointer is kept because swap_erase puts another record in this slot: erasing index 1 of
	// 4 moves record 3 there.
	ThreadRecord *r = _records[uint32_t(i)];
	swap_erase(_records, uint32_t(i));
	destroy_record(r);
}

uint32_t thread_id_hash(uint32_t thread_id) { return murmur_hash_32(&thread_id, sizeof thread_id, 0); }

void set_thread_manager(ThreadManager *manager) { installed_manager.store(manager); }

ThreadManager *thread_manager() { return installed_manager.load(); }

const char *current_thread_name()
{
	ThreadManager *m = thread_manager();
	return m ? m->thread_name(thread_id()) : "";
}

const char *thread_name_from_hash(uint32_t id_hash)
{
	ThreadManager *m = thread_manager();
	return m ? m->thread_name_from_hash(id_hash) : "";
}

bool is_main_thread(bool if_no_manager)
{
	ThreadManager *m = thread_manager();
	return m ? thread_id() == m->main_thread_id() : if_no_manager;
}

void set_debugger_thread_name(uint32_t thread_id, const char *name)
{
	native_thread_set_name(thread_id, name);
}

} // namespace gorvane
