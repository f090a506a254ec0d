/*
 * Builds the named allocators with placement new inside one static block and takes them down
 * again. init() makes the static heap first, since make() draws each later allocator object from
 * it, then the page allocators ahead of what is layered on them. shutdown() deletes the registry,
 * then the temp pools, then each allocator ahead of the page allocator beneath it. Threads fetch
 * their pool through a thread-local cache checked against a generation counter, and a locked list
 * keeps those pools for shutdown().
 */
#include "foundation/memory/memory_globals.h"

#include <atomic>
#include <cstring>

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/large_page_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/memory/temp_pool.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {
namespace memory_globals {

namespace {

constexpr size_t STATIC_BLOCK_SIZE = 32768;
constexpr uint64_t GIB = 0x40000000;
// 200 MiB (0xc800000 is 209715200 bytes), the least the Lua heap may end up with although init()
// asks for 1 GiB.
constexpr uint64_t LUA_HEAP_FLOOR = 0xc800000;

// One family of page, slot, heap and generic allocators.
struct Family
{
	PageAllocator *page;
	SlotAllocator *slot;
	HeapAllocator *heap;
	GenericAllocator *generic;
};

struct Globals
{
	HeapAllocator *static_heap;
	AllocatorRegistry *registry;
	PageAllocator *page;
	HeapAllocator *lua_heap;
	Family debug;
	SystemAllocator *system_heap;
	Family main;
	LargePageAllocator *large_page;
	ArenaAllocator *application_static;
	Family render, physx, umbra;
	Allocator *default_allocator;
	bool inited;
};

alignas(16) unsigned char static_block[STATIC_BLOCK_SIZE];
Globals g;
// Counts inits, so that a pool pointer of an earlier generation is recognised as stale.
std::atomic<uint32_t> generation{0};

struct ThreadPool
{
	TempPool *pool = nullptr;
	uint32_t generation = 0;
};
thread_local ThreadPool thread_pool_of_thread;

CriticalSection &pool_list_lock() { return process_section<ProcessSection::TEMP_POOL_LIST>(); }
// Raw storage, so no constructor or destructor runs outside init() and shutdown(); the vector is
// built and destroyed there by hand.
alignas(Vector<TempPool *>) unsigned char pool_list_storage[sizeof(Vector<TempPool *>)];
Vector<TempPool *> *pool_list = nullptr;

template <class T, class... Args> T *make(Args &&...args)
{
	const AllocationResult r = g.static_heap->allocate_with_result(sizeof(T), 8);
	return new (r.p) T(static_cast<Args &&>(args)...);
}

// Pairs with make(): the object must have come from the static heap. Taking the pointer by
// reference lets the global itself become null.
template <class T> void destroy(T *&object)
{
	delete_object(*g.static_heap, object);
	object = nullptr;
}

// The page allocator comes first because the slot and heap allocators are built on it, and the
// generic one is built over all three. A chunk_size of 0 selects the page size, as render and
// physx do; umbra passes 0x10000, 64 KiB.
void make_family(Family &f, const char *page, const char *slot, const char *heap, const char *generic,
	uint32_t chunk_size, uint64_t heap_size)
{
	f.page = make<PageAllocator>(page);
	f.slot = make<SlotAllocator>(
		slot, *f.page, chunk_size ? chunk_size : f.page->page_size(), ThreadSafety::NOT_SAFE);
	f.heap = make<HeapAllocator>(heap, *f.page, ThreadSafety::NOT_SAFE, uint64_t(0), heap_size, uint32_t(0));
	f.generic = make<GenericAllocator>(generic, *f.page, *f.heap, *f.slot, ThreadSafety::SAFE);
}

// Reverse of make_family(), so no allocator outlives one it was built on.
void destroy_family(Family &f)
{
	destroy(f.generic);
	destroy(f.heap);
	destroy(f.slot);
	destroy(f.page);
}

} // namespace

void init()
{
	GV_ASSERT(!g.inited);
	// Rounds the object size up to 16, so the memory after it keeps the block's 16-byte alignment:
	// a size of 200 would give 208.
	const size_t heap_object = (sizeof(HeapAllocator) + 15) & ~size_t(15);
	g.static_heap = new (static_block) HeapAllocator(
		"static_heap", static_block + heap_object, STATIC_BLOCK_SIZE - heap_object, ThreadSafety::SAFE);
	g.registry = make<AllocatorRegistry>();
	g.page = make<PageAllocator>("page_allocator");
	g.lua_heap = make<HeapAllocator>(
		"lua_heap", *g.page, ThreadSafety::SAFE, uint64_t(0), GIB, HeapAllocator::BELOW_4G);
	if (g.lua_heap->reserved_size() < LUA_HEAP_FLOOR) {
		out_of_memory();
		GV_FATAL(__func__, "reserved >= LUA_HEAP_FLOOR",
			"Failed to reserve enough memory for LUA heap, reserve only %d bytes",
			int(g.lua_heap->reserved_size()));
	}
	g.debug.page = make<PageAllocator>("debug_page_allocator");
	g.debug.slot =
		make<SlotAllocator>("debug_slot_allocator", *g.debug.page, 0x10000u, ThreadSafety::NOT_SAFE);
	g.debug.heap = make<HeapAllocator>(
		"debug_heap_allocator", *g.debug.page, ThreadSafety::NOT_SAFE, uint64_t(0), GIB, uint32_t(0));
	g.debug.generic = make<GenericAllocator>(
		"debug_allocator", *g.debug.page, *g.debug.heap, *g.debug.slot, ThreadSafety::SAFE);
	g.system_heap = make<SystemAllocator>("system_heap");
	// The main family shares g.page instead of owning one, which is why shutdown() takes it apart
	// member by member rather than with destroy_family().
	g.main.page = g.page;
	g.main.slot = make<SlotAllocator>("slot_allocator", *g.page, g.page->page_size(), ThreadSafety::NOT_SAFE);
	g.main.heap = make<HeapAllocator>(
		"heap_allocator", *g.page, ThreadSafety::NOT_SAFE, uint64_t(0), 2 * GIB, uint32_t(0));
	g.main.generic =
		make<GenericAllocator>("generic_allocator", *g.page, *g.main.heap, *g.main.slot, ThreadSafety::SAFE);
	g.default_allocator = g.main.generic;
	g.large_page = make<LargePageAllocator>(*g.page, *g.default_allocator);
	g.application_static =
		make<ArenaAllocator>("application_static_allocator", *g.page, uint64_t(0x20000), ThreadSafety::SAFE);
	make_family(g.render, "render_page_allocator", "render_slot_allocator", "render_heap_allocator",
		"render_generic_allocator", 0, GIB);
	make_family(g.physx, "physx_page_allocator", "physx_slot_allocator", "physx_heap_allocator",
		"physx_generic_allocator", 0, GIB);
	make_family(g.umbra, "umbra_page_allocator", "umbra_slot_allocator", "umbra_heap_allocator",
		"umbra_generic_allocator", 0x10000u, GIB);
	pool_list = new (pool_list_storage) Vector<TempPool *>(*g.default_allocator);
	generation.fetch_add(1);
	g.inited = true;
}

void shutdown()
{
	// Reaches only the calling thread's copy; the others are caught by the generation check in
	// thread_pool().
	thread_pool_of_thread = ThreadPool();
	AllocatorRegistry *registry = g.registry;
	g.registry = nullptr;
	delete_object(*g.static_heap, registry);
	{
		CriticalSectionHolder hold(pool_list_lock());
		for (TempPool *pool : *pool_list)
			delete_object(*g.default_allocator, pool);
		pool_list->~Vector<TempPool *>();
		// Nulled under the lock, so pool_count() returns 0 afterwards instead of reading a
		// destroyed vector.
		pool_list = nullptr;
	}
	destroy(g.large_page);
	destroy(g.main.generic);
	g.default_allocator = nullptr;
	destroy(g.application_static);
	destroy(g.main.heap);
	destroy(g.main.slot);
	destroy_family(g.debug);
	destroy(g.system_heap);
	destroy(g.lua_heap);
	destroy(g.page);
	g.main.page = nullptr;
	destroy_family(g.render);
	destroy_family(g.physx);
	destroy_family(g.umbra);
	// The heap object lies inside static_block, so its destructor has to run before the block is
	// zeroed.
	g.static_heap->~HeapAllocator();
	std::memset(static_block, 0, sizeof static_block);
	g = Globals();
}

bool is_inited() { return g.inited; }

Allocator &default_allocator() { return *g.default_allocator; }

TempPool &thread_pool()
{
	ThreadPool &mine = thread_pool_of_thread;
	const uint32_t current = generation.load();
	// The fast path takes no lock, as the slot belongs to this thread. A pool cached in generation
	// 1 fails the test once the counter is 2, and a new one is made; shutdown() has already
	// deleted the old one.
	if (mine.pool && mine.generation == current)
		return *mine.pool;
	TempPool *pool = make_object<TempPool>(*g.default_allocator, *g.page, uint64_t(g.page->page_size()), 1u);
	mine = {pool, current};
	CriticalSectionHolder hold(pool_list_lock());
	pool_list->push_back(pool);
	return *pool;
}

AllocatorRegistry *registry() { return g.registry; }

bool crash_on_memory_leaks() { return true; }

bool out_of_memory_box() { return true; }

Allocator *find(const char *name)
{
	if (!g.registry)
		return nullptr;
	CriticalSectionHolder hold(g.registry->lock());
	for (Allocator *a = g.registry->head(); a; a = a->_next)
		if (std::strcmp(a->name(), name) == 0)
			return a;
	return nullptr;
}

uint32_t pool_count()
{
	CriticalSectionHolder hold(pool_list_lock());
	return pool_list ? pool_list->size() : 0;
}

} // namespace memory_globals
} // namespace gorvane
