// malloc/free-shaped workloads through the slot, heap and generic allocators and through the
// process's malloc. Built three times: with glibc malloc (bench_memory), and with mimalloc or
// jemalloc linked in as the process's malloc (bench_memory_mimalloc, bench_memory_jemalloc); our
// allocators take their memory from mmap, so the linked malloc only affects the "malloc" rows.
// Size traces come from a fixed seed, identical for every contender.

#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/thread/critical_section.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#ifndef GV_BENCH_MALLOC_NAME
#define GV_BENCH_MALLOC_NAME "glibc"
#endif

using namespace gorvane;

namespace {

struct Malloc
{
	void *alloc(size_t n) { return malloc(n); }
	void free(void *p) { ::free(p); }
};

struct Ours
{
	Allocator *a;
	void *alloc(size_t n) { return a->allocate(n, 8); }
	void free(void *p) { a->deallocate(p); }
};

std::vector<uint32_t> sizes(size_t count, uint32_t lo, uint32_t hi)
{
	std::mt19937 rng(1234);
	std::vector<uint32_t> v(count);
	for (uint32_t &s : v)
		s = lo + rng() % (hi - lo + 1);
	return v;
}

struct Globals
{
	Globals() { memory_globals::init(); }
	~Globals() { memory_globals::shutdown(); }
	HeapAllocator *heap = nullptr;
	SlotAllocator *slot = nullptr;
};

Globals &globals()
{
	static Globals g;
	if (!g.heap) {
		g.heap = new HeapAllocator("bench_heap", memory_globals::page_allocator(), 0x200000, true, 1);
		g.slot = new SlotAllocator("bench_slot", memory_globals::page_allocator(), 1);
	}
	return g;
}

template <class A> void lifo_pairs(benchmark::State &state, A a, uint32_t lo, uint32_t hi)
{
	std::vector<uint32_t> trace = sizes(4096, lo, hi);
	// One block of every size held meanwhile: an emptied slot chunk goes back to the system at
	// once, so a pair on an otherwise empty allocator measures mmap, not the allocator.
	std::vector<void *> ballast;
	for (uint32_t n = lo; n <= hi && n < 1024; n += 4)
		ballast.push_back(a.alloc(n));
	size_t i = 0;
	for (auto _ : state) {
		void *p = a.alloc(trace[i++ & 4095]);
		benchmark::DoNotOptimize(p);
		a.free(p);
	}
	for (void *p : ballast)
		a.free(p);
}

template <class A> void batches(benchmark::State &state, A a, uint32_t lo, uint32_t hi)
{
	std::vector<uint32_t> trace = sizes(1024, lo, hi);
	std::vector<void *> live(1024);
	for (auto _ : state) {
		for (size_t i = 0; i < 1024; ++i)
			live[i] = a.alloc(trace[i]);
		for (size_t i = 0; i < 1024; ++i)
			a.free(live[i]);
	}
	state.SetItemsProcessed(state.iterations() * 1024);
}

// Random sizes with random frees: a steady working set of 4096 blocks.
template <class A> void mixed(benchmark::State &state, A a, uint32_t lo, uint32_t hi)
{
	std::vector<uint32_t> trace = sizes(1 << 16, lo, hi);
	std::vector<void *> live(4096, nullptr);
	std::mt19937 rng(7 + state.thread_index());
	size_t i = 0;
	for (auto _ : state) {
		size_t k = rng() & 4095;
		if (live[k])
			a.free(live[k]);
		live[k] = a.alloc(trace[i++ & 0xffff]);
	}
	for (void *p : live)
		if (p)
			a.free(p);
}

// What the specified rules cost on their own, to read the rows above against.
// The fills of one slot pair: 0x66 over the class size when handed out, 0x77 when given back.
void floor_fills(benchmark::State &state, uint32_t lo, uint32_t hi)
{
	std::vector<uint32_t> trace = sizes(4096, lo, hi);
	SlotAllocator &slot = *globals().slot;
	void *keep = slot.allocate(8, 8);
	for (uint32_t &s : trace) {
		void *p = slot.allocate(s, 8);
		s = uint32_t(slot.allocated_size(p));
		slot.deallocate(p);
	}
	slot.deallocate(keep);
	alignas(64) static unsigned char block[1024];
	size_t i = 0;
	for (auto _ : state) {
		uint32_t s = trace[i++ & 4095];
		memset(block, 0x66, s);
		benchmark::ClobberMemory();
		memset(block, 0x77, s);
		benchmark::ClobberMemory();
	}
}

// One uncontended enter and leave of an allocator lock.
void floor_lock(benchmark::State &state)
{
	static CriticalSection cs;
	for (auto _ : state) {
		cs.lock();
		benchmark::ClobberMemory();
		cs.unlock();
	}
}

Ours slot() { return Ours{globals().slot}; }
Ours heap() { return Ours{globals().heap}; }
Ours generic() { return Ours{&memory_globals::default_allocator()}; }

void register_all()
{
	const std::string m = GV_BENCH_MALLOC_NAME;
	if (m == "glibc")
		benchmark::RegisterBenchmark("floor/lock", floor_lock);
	struct Range
	{
		const char *name;
		uint32_t lo, hi;
	} ranges[] = {{"8-1024", 8, 1023}, {"1K-4K", 1024, 4096}, {"8-64K", 8, 65536}};
	for (const Range &r : ranges) {
		std::string suffix = std::string("/") + r.name;
		uint32_t lo = r.lo, hi = r.hi;
		benchmark::RegisterBenchmark(
			("lifo/" + m + suffix).c_str(), [=](benchmark::State &s) { lifo_pairs(s, Malloc(), lo, hi); });
		benchmark::RegisterBenchmark(
			("batch/" + m + suffix).c_str(), [=](benchmark::State &s) { batches(s, Malloc(), lo, hi); });
		benchmark::RegisterBenchmark(
			("mixed/" + m + suffix).c_str(), [=](benchmark::State &s) { mixed(s, Malloc(), lo, hi); })
			->Threads(1)
			->Threads(8);
		if (m != "glibc")
			continue;
		if (hi < 1024) {
			benchmark::RegisterBenchmark(
				("floor/fills" + suffix).c_str(), [=](benchmark::State &s) { floor_fills(s, lo, hi); });
			benchmark::RegisterBenchmark(
				("lifo/slot" + suffix).c_str(), [=](benchmark::State &s) { lifo_pairs(s, slot(), lo, hi); });
			benchmark::RegisterBenchmark(
				("batch/slot" + suffix).c_str(), [=](benchmark::State &s) { batches(s, slot(), lo, hi); });
		}
		benchmark::RegisterBenchmark(
			("lifo/heap" + suffix).c_str(), [=](benchmark::State &s) { lifo_pairs(s, heap(), lo, hi); });
		benchmark::RegisterBenchmark(
			("batch/heap" + suffix).c_str(), [=](benchmark::State &s) { batches(s, heap(), lo, hi); });
		benchmark::RegisterBenchmark(("lifo/generic" + suffix).c_str(),
			[=](benchmark::State &s) { lifo_pairs(s, generic(), lo, hi); });
		benchmark::RegisterBenchmark(
			("batch/generic" + suffix).c_str(), [=](benchmark::State &s) { batches(s, generic(), lo, hi); });
		benchmark::RegisterBenchmark(
			("mixed/generic" + suffix).c_str(), [=](benchmark::State &s) { mixed(s, generic(), lo, hi); })
			->Threads(1)
			->Threads(8);
	}
}

} // namespace

int main(int argc, char **argv)
{
	globals();
	register_all();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	// The bench's own heap and slot allocators stay alive to the end; the process exits without
	// the globals' shutdown so their pages need not be returned one by one. _Exit flushes
	// nothing, so the report (or the --benchmark_list_tests listing) is flushed first.
	std::cout.flush();
	std::fflush(nullptr);
	std::_Exit(0);
}
