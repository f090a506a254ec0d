#include "foundation/thread/thread_manager.h"

#include "foundation/error/assert.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/utility/murmur_hash.h"
#include "foundation/utility/system.h"

#include <atomic>
#include <cstring>
#include <semaphore.h>

namespace gorvane {
namespace {

std::atomic<ThreadManager *> the_manager{nullptr};
TraceAllocator *the_thread_allocator = nullptr;

uint32_t hash_id(uint32_t id) { return murmur_hash_32(&id, 4, 0); }

// What a starting thread tells its creator before it runs its entry.
struct StartGate
{
	ThreadRecord *record;
	ThreadManager *manager;
	uint32_t id;
	sem_t listed;
};

} // namespace

ThreadRecord::ThreadRecord(Allocator &name_allocator)
	: manager(nullptr), id(0), id_hash(0), name(name_allocator), entry(nullptr),
	  argument(nullptr), handle{pthread_t(), false}, handle_given(false)
{
	GV_ASSERT(memory_globals::is_inited());
}

ThreadManager::ThreadManager(const char *name) : _records(*thread_manager::thread_allocator())
{
	ThreadRecord *record = make_record(system::current_thread_id(), name);
	record->manager = nullptr;
	_records.push_back(record);
}

ThreadManager::~ThreadManager()
{
	CriticalSectionHolder hold(_lock);
	for (ThreadRecord *record : _records)
		free_record(record);
	_records.resize(0);
}

ThreadRecord *ThreadManager::make_record(uint32_t id, const char *name)
{
	ThreadRecord *record =
		new_object<ThreadRecord>(*thread_manager::thread_allocator(), *memory_globals::default_allocator());
	record->manager = this;
	record->id = id;
	record->id_hash = hash_id(id);
	record->name = name;
	return record;
}

void ThreadManager::free_record(ThreadRecord *record)
{
	delete_object(*thread_manager::thread_allocator(), record);
}

void *ThreadManager::start(void *argument)
{
	StartGate &gate = *static_cast<StartGate *>(argument);
	ThreadRecord *record = gate.record;
	ThreadManager *manager = gate.manager;
	const uint32_t id = system::current_thread_id();
	void (*entry)(void *) = record->entry;
	void *entry_argument = record->argument;
	{
		CriticalSectionHolder hold(manager->_lock);
		record->id = id;
		record->id_hash = hash_id(id);
		gate.id = id;
	}
	sem_post(&gate.listed);
	// The gate belongs to the creator from here on, and the record to whoever unregisters it first.
	entry(entry_argument);
	manager->finish_started_thread(id);
	return nullptr;
}

void ThreadManager::finish_started_thread(uint32_t id)
{
	CriticalSectionHolder hold(_lock);
	const uint32_t i = find_record(id);
	// Unregistered while the entry ran: the record, and the detach, are done already.
	if (i == _records.size())
		return;
	ThreadRecord *record = _records[i];
	_records[i] = _records.back();
	_records.pop_back();
	// Nobody holds the handle, and once the record is gone nobody can get it: nobody will join.
	if (!record->handle_given)
		pthread_detach(pthread_self());
	// Freed under the lock, so that a count of the records also counts what the allocator holds.
	free_record(record);
}

uint32_t ThreadManager::find_record(uint32_t id) const
{
	uint32_t i = 0;
	while (i < _records.size() && _records[i]->id != id)
		++i;
	return i;
}

uint32_t ThreadManager::create_thread(const char *name, void (*entry)(void *), void *argument, int32_t)
{
	ThreadRecord *record = make_record(0, name);
	record->entry = entry;
	record->argument = argument;
	StartGate gate{record, this, 0, {}};
	sem_init(&gate.listed, 0, 0);
	// Listed before it can run, so that an entry that returns at once still finds its record.
	CriticalSectionHolder hold(_lock);
	_records.push_back(record);
	pthread_t thread;
	if (pthread_create(&thread, nullptr, start, &gate) != 0) {
		_records.pop_back();
		hold.release();
		free_record(record);
		sem_destroy(&gate.listed);
		return NO_THREAD;
	}
	record->handle = ThreadHandle{thread, true};
	thread_manager::set_thread_name(thread, name);
	hold.release();
	while (sem_wait(&gate.listed) != 0) {
	}
	sem_destroy(&gate.listed);
	// The record may be gone already (the entry may have returned): the id came through the gate.
	return gate.id;
}

void ThreadManager::register_thread(uint32_t id, const char *name)
{
	ThreadRecord *record = make_record(id, name);
	CriticalSectionHolder hold(_lock);
	_records.push_back(record);
}

void ThreadManager::unregister_thread(uint32_t id)
{
	ThreadRecord *found = nullptr;
	{
		CriticalSectionHolder hold(_lock);
		const uint32_t i = find_record(id);
		if (i == _records.size())
			return;
		found = _records[i];
		_records[i] = _records.back();
		_records.pop_back();
		// A started thread whose record goes before its entry returns finds nothing to free then;
		// with its handle never handed out, nobody could join it afterwards.
		if (found->handle.valid && !found->handle_given)
			pthread_detach(found->handle.thread);
	}
	free_record(found);
}

ThreadHandle ThreadManager::thread_handle(uint32_t id)
{
	CriticalSectionHolder hold(_lock);
	for (ThreadRecord *record : _records) {
		if (record->id != id)
			continue;
		// The taker joins or detaches it from now on.
		record->handle_given = record->handle.valid;
		return record->handle;
	}
	return ThreadHandle{pthread_t(), false};
}

const char *ThreadManager::thread_name(uint32_t id)
{
	CriticalSectionHolder hold(_lock);
	for (ThreadRecord *record : _records) {
		if (record->id == id)
			return record->name.c_str();
	}
	return "";
}

const char *ThreadManager::thread_name_by_hash(uint32_t id_hash)
{
	CriticalSectionHolder hold(_lock);
	for (ThreadRecord *record : _records) {
		if (record->id_hash == id_hash)
			return record->name.c_str();
	}
	return "";
}

void ThreadManager::write_registered_threads(StringStream &stream)
{
	CriticalSectionHolder hold(_lock);
	stream << "Registered threads: "
		   << "\n";
	for (ThreadRecord *record : _records)
		printf(stream, "%016llx %s\n", static_cast<unsigned long long>(record->id), record->name.c_str());
}

uint32_t ThreadManager::record_count()
{
	CriticalSectionHolder hold(_lock);
	return _records.size();
}

namespace thread_manager {

void set_manager(ThreadManager *manager)
{
	the_manager = manager;
	error::set_thread_name_source(manager ? current_thread_name : nullptr);
}

ThreadManager *manager() { return the_manager; }

const char *current_thread_name()
{
	ThreadManager *m = the_manager;
	return m ? m->thread_name(system::current_thread_id()) : "";
}

const char *thread_name_by_hash(uint32_t id_hash)
{
	ThreadManager *m = the_manager;
	return m ? m->thread_name_by_hash(id_hash) : "";
}

void wait_for_thread(ThreadHandle handle)
{
	if (handle.valid)
		pthread_join(handle.thread, nullptr);
}

void detach_thread(ThreadHandle handle)
{
	if (handle.valid)
		pthread_detach(handle.thread);
}

void set_thread_name(pthread_t thread, const char *name)
{
	char short_name[16];
	std::strncpy(short_name, name, sizeof short_name - 1);
	short_name[sizeof short_name - 1] = 0;
	pthread_setname_np(thread, short_name);
}

TraceAllocator *create_thread_allocator()
{
	the_thread_allocator = make_trace_allocator(*memory_globals::application_static_allocator(), "thread");
	return the_thread_allocator;
}

void destroy_thread_allocator()
{
	destroy_trace_allocator(*memory_globals::application_static_allocator(), the_thread_allocator);
	the_thread_allocator = nullptr;
}

TraceAllocator *thread_allocator() { return the_thread_allocator; }

} // namespace thread_manager
} // namespace gorvane
