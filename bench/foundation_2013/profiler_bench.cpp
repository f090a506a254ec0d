// The 2013 profiler's cost per recorded scope (two events: two counter reads, two cycle counter
// reads, processor numbers and vector appends) against the bare pair of clock reads it starts from.

#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"

#include <benchmark/benchmark.h>

#include <ctime>

using namespace gorvane;

namespace {

struct Globals
{
	Globals() { memory_globals::init(); }
	~Globals() { memory_globals::shutdown(); }
};

void bare_clock_pair(benchmark::State &state)
{
	timespec a, b;
	for (auto _ : state) {
		clock_gettime(CLOCK_MONOTONIC, &a);
		clock_gettime(CLOCK_MONOTONIC, &b);
		benchmark::DoNotOptimize(a);
		benchmark::DoNotOptimize(b);
	}
}

// Inner scopes under one open outer scope: recording only, no hand-over.
void scope_pair(benchmark::State &state)
{
	static Globals globals;
	Allocator &a = *memory_globals::default_allocator();
	Profiler *profiler = new_object<Profiler>(a, a, nullptr);
	profiler::acquire_thread_profiler(a, profiler);
	for (auto _ : state) {
		state.PauseTiming();
		profiler::begin_scope("outer");
		state.ResumeTiming();
		for (int i = 0; i < 1000; ++i) {
			profiler::begin_scope("inner");
			profiler::end_scope();
		}
		state.PauseTiming();
		profiler::end_scope();
		profiler->clear();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * 1000);
	profiler::release_thread_profiler(a);
	delete_object(a, profiler);
}

void bare_clock_pairs_1000(benchmark::State &state)
{
	timespec a, b;
	for (auto _ : state) {
		for (int i = 0; i < 1000; ++i) {
			clock_gettime(CLOCK_MONOTONIC, &a);
			clock_gettime(CLOCK_MONOTONIC, &b);
			benchmark::DoNotOptimize(a);
			benchmark::DoNotOptimize(b);
		}
	}
	state.SetItemsProcessed(state.iterations() * 1000);
}

} // namespace

BENCHMARK(bare_clock_pair);
BENCHMARK(bare_clock_pairs_1000);
BENCHMARK(scope_pair);
BENCHMARK_MAIN();
