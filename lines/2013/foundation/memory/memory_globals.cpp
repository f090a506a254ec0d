#include "foundation/memory/memory_globals.h"

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/thread/critical_section.h"

#include <cstddef>

namespace gorvane {
namespace memory_globals {
namespace {

constexpr uint32_t HEAP_FIRST_BLOCK = 0x200000;
constexpr uint32_t ARENA_BLOCK = 0x20000;

// The global objects, each with room for the space's own bookkeeping; the 32-bit build's buffer
// is the 114624 bytes it was sized for, and a 64-bit build scales with the objects.
constexpr size_t OBJECT_BYTES = sizeof(AllocatorRegistry) + sizeof(PageAllocator) +
	2 * sizeof(HeapAllocator) + sizeof(SystemAllocator) + sizeof(SlotAllocator) + sizeof(ArenaAllocator) +
	sizeof(GenericAllocator);
constexpr size_t BOOTSTRAP_BYTES = sizeof(void *) == 4 ? 114624 : 2 * 114624;
static_assert(OBJECT_BYTES + 16384 <= BOOTSTRAP_BYTES, "the bootstrap heap holds every global object");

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
	bool inited = false;
};

Globals globals;
alignas(HeapAllocator) unsigned char bootstrap_storage[sizeof(HeapAllocator)];
alignas(16) unsigned char bootstrap_buffer[BOOTSTRAP_BYTES];
// A thread's pool slot, valid only in the init..shutdown period that made it: threads that outlive a
// shutdown would otherwise find their old pool after the next init.
struct ThreadSlot
{
	TempPool *pool;
	uint32_t period;
};
thread_local ThreadSlot thread_slot = {nullptr, 0};
uint32_t period = 1;

CriticalSection &pools_lock()
{
	static CriticalSection lock;
	return lock;
}

// The pools of every thread, their list's storage from the default allocator. Built in place so
// that it can follow the default allocator through init and shutdown.
alignas(Vector<TempPool *>) unsigned char pools_storage[sizeof(Vector<TempPool *>)];
Vector<TempPool *> *pools = nullptr;

// An object of the globals in the bootstrap heap; running out there is fatal, since every later
// use of the global would meet a null.
template <class T, class... Args> T *make(Args &&...args)
{
	T *object = new_object<T>(*globals.bootstrap, std::forward<Args>(args)...);
	GV_ASSERT_MESSAGE(object != nullptr, "bootstrap heap exhausted");
	return object;
}

template <class T> void unmake(T *&object)
{
	delete_object(*globals.bootstrap, object);
	object = nullptr;
}

} // namespace

void init()
{
	if (globals.inited)
		return;
	globals.bootstrap =
		new (bootstrap_storage) HeapAllocator(nullptr, bootstrap_buffer, sizeof bootstrap_buffer, true);
	globals.registry = make<AllocatorRegistry>();
	globals.page = make<PageAllocator>("page_allocator", true);
	globals.debug = make<HeapAllocator>("debug_allocator", *globals.page, HEAP_FIRST_BLOCK, true, true);
	globals.system = make<SystemAllocator>("system_allocator");
	globals.slot = make<SlotAllocator>("slot_allocator", *globals.page, true);
	globals.heap = make<HeapAllocator>("heap_allocator", *globals.page, HEAP_FIRST_BLOCK, true, true);
	globals.application_static =
		make<ArenaAllocator>("application_static_allocator", *globals.page, ARENA_BLOCK, true);
	globals.generic =
		make<GenericAllocator>("generic_allocator", *globals.page, *globals.heap, *globals.slot, true);
	{
		CriticalSectionHolder hold(pools_lock());
		pools = new (pools_storage) Vector<TempPool *>(*globals.generic);
	}
	globals.inited = true;
}

void shutdown()
{
	if (!globals.inited)
		return;
	thread_slot.pool = nullptr;
	++period;
	{
		CriticalSectionHolder hold(pools_lock());
		for (TempPool *pool : *pools)
			delete_object(*globals.generic, pool);
		pools->~Vector<TempPool *>();
		pools = nullptr;
	}
	unmake(globals.generic);
	unmake(globals.application_static);
	unmake(globals.heap);
	unmake(globals.slot);
	unmake(globals.system);
	globals.debug->set_leak_check(false);
	unmake(globals.debug);
	unmake(globals.page);
	unmake(globals.registry);
	globals.bootstrap->~HeapAllocator();
	globals.bootstrap = nullptr;
	globals.inited = false;
}

bool is_inited() { return globals.inited; }
Allocator *default_allocator() { return globals.generic; }
AllocatorRegistry *allocator_registry() { return globals.registry; }
Allocator *application_static_allocator() { return globals.application_static; }
Allocator *page_allocator() { return globals.page; }

TempPool *thread_pool()
{
	if (thread_slot.pool && thread_slot.period == period)
		return thread_slot.pool;
	CriticalSectionHolder hold(pools_lock());
	const uint32_t page_size = PageAllocator::page_size() > 4096 ? PageAllocator::page_size() : 4096;
	TempPool *pool = new_object<TempPool>(*globals.generic, *globals.page, page_size, 1u);
	thread_slot = ThreadSlot{pool, period};
	pools->push_back(pool);
	return pool;
}

} // namespace memory_globals
} // namespace gorvane
