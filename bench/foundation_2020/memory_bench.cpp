// Alloc/free pairs of the 2020 slot and heap allocators against the C run time's malloc (or
// mimalloc, in the program that links it), and the floor the allocators' contract sets: the
// 0x66 and 0x77 fills of every block and one lock taken and released.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/thread/critical_section.h"

#if GV_BENCH_MIMALLOC
#include <mimalloc.h>
#endif

using namespace gorvane;

namespace {

struct Globals
{
	Globals() { memory_globals::init(); }
	~Globals() { memory_globals::shutdown(); }
};

// Keeps a window of live blocks so that pairs do not always hit the same slot.
constexpr int WINDOW = 64;

template <class Alloc, class Free> void pairs(benchmark::State &state, Alloc alloc, Free free)
{
	const size_t size = size_t(state.range(0));
	void *live[WINDOW] = {};
	for (int i = 0; i < WINDOW; ++i)
		live[i] = alloc(size);
	int i = 0;
	for (auto _ : state) {
		free(live[i]);
		live[i] = alloc(size);
		benchmark::DoNotOptimize(live[i]);
		i = (i + 1) % WINDOW;
	}
	for (void *p : live)
		free(p);
}

void slot_allocator(benchmark::State &state)
{
	Globals globals;
	PageAllocator pages("bench_pages");
	{
		SlotAllocator slots("bench_slots", pages, pages.page_size(), ThreadSafety::NOT_SAFE);
		pairs(
			state, [&](size_t n) { return slots.allocate(n, 8); }, [&](void *p) { slots.deallocate(p); });
	}
}

void generic_allocator(benchmark::State &state)
{
	Globals globals;
	Allocator &a = memory_globals::default_allocator();
	pairs(
		state, [&](size_t n) { return a.allocate(n, 8); }, [&](void *p) { a.deallocate(p); });
}

void heap_allocator(benchmark::State &state)
{
	Globals globals;
	PageAllocator pages("bench_pages");
	{
		HeapAllocator heap("bench_heap", pages, ThreadSafety::NOT_SAFE, 0, 0x10000000, 0);
		pairs(
			state, [&](size_t n) { return heap.allocate(n, 16); }, [&](void *p) { heap.deallocate(p); });
	}
}

void c_malloc(benchmark::State &state)
{
	pairs(
		state, [](size_t n) { return std::malloc(n); }, [](void *p) { std::free(p); });
}

#if GV_BENCH_MIMALLOC
void mimalloc(benchmark::State &state)
{
	pairs(
		state, [](size_t n) { return mi_malloc(n); }, [](void *p) { mi_free(p); });
}
BENCHMARK(mimalloc)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(16384);
#endif

// What the contract costs by itself: fill a block on its way out and in, and one lock pair.
void fill_and_lock_floor(benchmark::State &state)
{
	const size_t size = size_t(state.range(0));
	static char block[65536];
	CriticalSection lock;
	for (auto _ : state) {
		lock.lock();
		std::memset(block, 0x77, size);
		lock.unlock();
		lock.lock();
		std::memset(block, 0x66, size);
		lock.unlock();
		benchmark::ClobberMemory();
	}
}

} // namespace

BENCHMARK(slot_allocator)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(generic_allocator)->Arg(16)->Arg(64)->Arg(256)->Arg(16384);
BENCHMARK(heap_allocator)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(c_malloc)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(16384);
BENCHMARK(fill_and_lock_floor)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(16384);

BENCHMARK_MAIN();
