// Churn through the default ("generic_allocator") of the 2013 memory globals and through glibc
// malloc: a window of live blocks in which each step frees a random block and takes a new one of a
// size from a fixed trace. Same seed, same trace, for both.

#include "foundation/memory/memory_globals.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace gorvane;

namespace {

constexpr size_t WINDOW = 1024;
constexpr size_t TRACE = 1 << 14;

struct Trace
{
	std::vector<uint32_t> sizes;
	std::vector<uint32_t> slots;
};

// Sizes from lo to hi, skewed to the small end as a program's are.
Trace make_trace(uint32_t lo, uint32_t hi)
{
	std::mt19937 random(2013);
	Trace t;
	for (size_t i = 0; i < TRACE; ++i) {
		const uint32_t span = hi - lo + 1;
		const uint32_t a = random() % span, b = random() % span;
		t.sizes.push_back(lo + (a < b ? a : b));
		t.slots.push_back(random() % WINDOW);
	}
	return t;
}

struct Malloc
{
	void *allocate(uint32_t n) { return std::malloc(n); }
	void deallocate(void *p) { std::free(p); }
};

struct Generic
{
	Allocator *a;
	void *allocate(uint32_t n) { return a->allocate(n, 8); }
	void deallocate(void *p) { a->deallocate(p); }
};

template <class A> void churn(benchmark::State &state, A a, uint32_t lo, uint32_t hi)
{
	const Trace t = make_trace(lo, hi);
	std::vector<void *> live(WINDOW);
	for (size_t i = 0; i < WINDOW; ++i)
		live[i] = a.allocate(t.sizes[i]);
	size_t i = 0;
	for (auto _ : state) {
		void *&slot = live[t.slots[i]];
		a.deallocate(slot);
		slot = a.allocate(t.sizes[i]);
		benchmark::DoNotOptimize(slot);
		i = (i + 1) % TRACE;
	}
	for (void *p : live)
		a.deallocate(p);
	state.SetItemsProcessed(int64_t(state.iterations()));
}

struct Globals
{
	Globals() { memory_globals::init(); }
	~Globals() { memory_globals::shutdown(); }
};

Allocator *generic()
{
	static Globals globals;
	return memory_globals::default_allocator();
}

void small_malloc(benchmark::State &s) { churn(s, Malloc{}, 8, 512); }
void small_generic(benchmark::State &s) { churn(s, Generic{generic()}, 8, 512); }
void mixed_malloc(benchmark::State &s) { churn(s, Malloc{}, 8, 16384); }
void mixed_generic(benchmark::State &s) { churn(s, Generic{generic()}, 8, 16384); }
void large_malloc(benchmark::State &s) { churn(s, Malloc{}, 1024, 262144); }
void large_generic(benchmark::State &s) { churn(s, Generic{generic()}, 1024, 262144); }

} // namespace

BENCHMARK(small_malloc);
BENCHMARK(small_generic);
BENCHMARK(mixed_malloc);
BENCHMARK(mixed_generic);
BENCHMARK(large_malloc);
BENCHMARK(large_generic);

BENCHMARK_MAIN();
