/*
 * Builds the process-wide allocators into one shared record and takes them down again. The first
 * heap is placed in a static block and supplies the object storage for most of the others, so
 * nothing has to exist beforehand. Worker threads reach their temp pools through a thread-local
 * slot, while a shared, locked vector remembers the pools so that shutdown can delete them. A
 * generation number ties each slot to the init that produced its pool.
 */
#include "foundation/memory/memory.h"

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/low_address_page_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {
namespace memory_globals {

namespace {

// 128 KiB, shared by the HeapAllocator object at the front and the memory that heap hands out,
// which starts right behind the object.
const uint64_t BOOTSTRAP_BLOCK = 0x20000;
alignas(16) char bootstrap_block[BOOTSTRAP_BLOCK];

// An allocator with no memory: the temp pools vector's allocator before init.
class NoAllocator : public Allocator
{
public:
	AllocationResult alloc(uint64_t, uint32_t) override
	{
		GV_ERROR("memory_globals::is_inited()");
		return AllocationResult();
	}
	uint64_t dealloc(void *) override { return 0; }
	uint64_t allocated_size(void *) override { return 0; }
};

struct Globals
{
	HeapAllocator *bootstrap = nullptr;
	AllocatorRegistry *registry = nullptr;
	PageAllocator *page = nullptr;
	HeapAllocator *debug = nullptr;
	SystemAllocator *system = nullptr;
	SlotAllocator *slot = nullptr;
	HeapAllocator *heap = nullptr;
	ArenaAllocator *application_static = nullptr;
	GenericAllocator *generic = nullptr;
	Allocator *default_allocator = nullptr;
	LowAddressPageAllocator *low_address = nullptr;
	TraceAllocator *thread = nullptr;
	bool inited = false;
	// Counts inits, so that a thread's pool pointer from an earlier init reads as none.
	uint64_t generation = 0;
};
Globals globals;

// Built on first call. The vector's constructor calls this, so the allocator is complete before
// the vector and is destroyed after it at exit.
NoAllocator &no_allocator()
{
	static NoAllocator a;
	return a;
}

Vector<TempPool *> &temp_pools()
{
	static Vector<TempPool *> pools(no_allocator());
	return pools;
}
CriticalSection temp_pools_lock;

struct ThreadPool
{
	TempPool *pool;
	uint64_t generation;
};
thread_local ThreadPool thread_pool_slot = {nullptr, 0};

} // namespace

void init()
{
	GV_ASSERT(!globals.inited);
	// Slots of other threads are not cleared by shutdown. A pool cached under generation 1 fails
	// the comparison once this makes it 2, so its deleted address is not used again.
	++globals.generation;
	Globals &g = globals;
	g.bootstrap = new (bootstrap_block) HeapAllocator(
		nullptr, bootstrap_block + sizeof(HeapAllocator), BOOTSTRAP_BLOCK - sizeof(HeapAllocator), 1);
	g.registry = new_object<AllocatorRegistry>(*g.bootstrap);
	// In place before the first named allocator is built, and withdrawn only after the last of
	// them is destroyed.
	set_allocator_registry(g.registry);
	g.page = new_object<PageAllocator>(*g.bootstrap, "page_allocator");
	g.debug = new_object<HeapAllocator>(*g.bootstrap, "debug_allocator", *g.page, 0x200000, true, 1u);
	g.system = new_object<SystemAllocator>(*g.bootstrap, "system_allocator");
	g.slot = new_object<SlotAllocator>(*g.bootstrap, "slot_allocator", *g.page, 1u);
	g.heap = new_object<HeapAllocator>(*g.bootstrap, "heap_allocator", *g.page, 0x200000, true, 1u);
	g.application_static =
		new_object<ArenaAllocator>(*g.bootstrap, "application_static_allocator", *g.page, 0x20000, 1u);
	g.generic =
		new_object<GenericAllocator>(*g.bootstrap, "generic_allocator", *g.page, *g.heap, *g.slot, 1u);
	g.default_allocator = g.generic;
	g.low_address = create_low_address_page_allocator(*g.default_allocator, "low_address_page_allocator");
	// From here the vector can grow; shutdown must undo this before the generic allocator goes.
	temp_pools().set_allocator(*g.generic);
	g.inited = true;
}

void shutdown()
{
	Globals &g = globals;
	destroy_low_address_page_allocator(*g.default_allocator, g.low_address);
	g.low_address = nullptr;
	// Reaches only the calling thread's slot.
	thread_pool_slot = {nullptr, 0};
	Vector<TempPool *> &pools = temp_pools();
	for (uint32_t i = 0; i < pools.size(); ++i)
		delete_object(*g.default_allocator, pools[i]);
	pools.clear();
	// The buffer must go back while the generic allocator is still attached, because NoAllocator's
	// dealloc ignores what it is given.
	pools.set_capacity(0);
	pools.set_allocator(no_allocator());

	HeapAllocator &bootstrap = *g.bootstrap;
	delete_object(bootstrap, g.generic);
	g.generic = nullptr;
	g.default_allocator = nullptr;
	delete_object(bootstrap, g.application_static);
	g.application_static = nullptr;
	delete_object(bootstrap, g.heap);
	g.heap = nullptr;
	delete_object(bootstrap, g.slot);
	g.slot = nullptr;
	delete_object(bootstrap, g.system);
	g.system = nullptr;
	// The debug allocator is exempt from the leak check, so blocks still out do not stop shutdown
	// here.
	g.debug->set_check_leaks(false);
	delete_object(bootstrap, g.debug);
	g.debug = nullptr;
	delete_object(bootstrap, g.page);
	g.page = nullptr;
	set_allocator_registry(nullptr);
	delete_object(bootstrap, g.registry);
	g.registry = nullptr;
	// Placement new into static storage calls for a bare destructor call; there is no memory to
	// free.
	g.bootstrap->~HeapAllocator();
	g.bootstrap = nullptr;
	g.inited = false;
}

bool is_inited() { return globals.inited; }

Allocator &default_allocator() { return *globals.default_allocator; }

Allocator &application_static_allocator() { return *globals.application_static; }

PageAllocator &page_allocator() { return *globals.page; }

LowAddressPageAllocator &low_address_page_allocator() { return *globals.low_address; }

TempPool *thread_pool()
{
	ThreadPool &slot = thread_pool_slot;
	// The usual path takes no lock, since the slot belongs to this thread.
	if (slot.pool && slot.generation == globals.generation)
		return slot.pool;
	// A temporary allocator that spills before init would otherwise reach a null page allocator.
	if (!globals.default_allocator)
		error::report_assert(__LINE__, __FILE__, "&memory_globals::default_allocator()", "Assertion failed");
	// Guards the vector, which all threads append to.
	CriticalSectionHolder hold(temp_pools_lock);
	uint64_t chunk_size = 4096;
	uint64_t page_size = globals.page->page_size();
	// The larger of 4096 and the page size: 16384-byte pages give 16384.
	if (page_size > chunk_size)
		chunk_size = page_size;
	TempPool *pool = new_object<TempPool>(*globals.default_allocator, *globals.page, chunk_size, 1u);
	slot = {pool, globals.generation};
	temp_pools().push_back(pool);
	return pool;
}

void create_thread_allocator()
{
	globals.thread =
		new_object<TraceAllocator>(*globals.application_static, "thread", *globals.default_allocator, 1u);
}

// Must run before shutdown, which does not destroy this object but does delete the arena holding
// it.
void destroy_thread_allocator()
{
	delete_object(*globals.application_static, globals.thread);
	globals.thread = nullptr;
}

TraceAllocator *thread_allocator() { return globals.thread; }

} // namespace memory_globals
} // namespace gorvane
