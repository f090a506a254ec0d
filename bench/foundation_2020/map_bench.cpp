// The order-20 B-tree Map against std::map and absl::btree_map: inserting n random keys, and
// finding present keys in a map of n, at 1k, 100k and 1M. The Map inserts once over the default
// allocator (which fills every block and gives emptied chunks back to the system, so each round
// starts on fresh pages) and once over malloc, as the standard maps do.

#include <benchmark/benchmark.h>

#include <absl/container/btree_map.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "foundation/collection/map.h"
#include "foundation/memory/memory_globals.h"

using namespace gorvane;

namespace {

std::vector<uint64_t> random_keys(size_t n)
{
	std::mt19937_64 random(n);
	std::vector<uint64_t> keys(n);
	for (uint64_t &k : keys)
		k = random();
	return keys;
}

struct Globals
{
	Globals() { memory_globals::init(); }
	~Globals() { memory_globals::shutdown(); }
};

// Times the insertions only: making and destroying the map (where the slot allocator gives its
// chunks back to the system) are outside the timed part, for every contender.
template <class M, class Make> void insert(benchmark::State &state, Make make)
{
	const std::vector<uint64_t> keys = random_keys(size_t(state.range(0)));
	for (auto _ : state) {
		state.PauseTiming();
		std::unique_ptr<M> m = make();
		state.ResumeTiming();
		for (uint64_t k : keys)
			(*m)[k] = k;
		benchmark::DoNotOptimize(m->size());
		state.PauseTiming();
		m.reset();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class M> void find_in(benchmark::State &state, M &m, const std::vector<uint64_t> &keys)
{
	size_t i = 0;
	uint64_t found = 0;
	for (auto _ : state) {
		found += m.find(keys[i])->second;
		i = i + 1 == keys.size() ? 0 : i + 1;
	}
	benchmark::DoNotOptimize(found);
}

void map_insert(benchmark::State &state)
{
	Globals globals;
	typedef Map<uint64_t, uint64_t> M;
	insert<M>(state, [] { return std::make_unique<M>(memory_globals::default_allocator()); });
}

// The C run time's malloc behind the Map, without the fills and locks of the library's allocators:
// the allocator the standard maps use, so that this row compares the trees alone.
class MallocAllocator : public Allocator
{
public:
	MallocAllocator() : Allocator(nullptr, ThreadSafety::NOT_SAFE) {}
	uint64_t allocated_size(void *) override { return 0; }
	AllocationResult alloc(uint64_t size, uint32_t) override { return {std::malloc(size), 0}; }
	uint64_t dealloc(void *p) override
	{
		std::free(p);
		return 0;
	}
};

void map_insert_over_malloc(benchmark::State &state)
{
	MallocAllocator allocator;
	typedef Map<uint64_t, uint64_t> M;
	insert<M>(state, [&] { return std::make_unique<M>(allocator); });
}

void std_map_insert(benchmark::State &state)
{
	typedef std::map<uint64_t, uint64_t> M;
	insert<M>(state, [] { return std::make_unique<M>(); });
}

void absl_btree_insert(benchmark::State &state)
{
	typedef absl::btree_map<uint64_t, uint64_t> M;
	insert<M>(state, [] { return std::make_unique<M>(); });
}

// The Map's items are Pairs with .key/.value; a view that reads like the standard maps' find.
struct MapView
{
	Map<uint64_t, uint64_t> &m;
	struct Found
	{
		uint64_t second;
		const Found *operator->() const { return this; }
	};
	Found find(uint64_t k) const { return {m.find(k)->value}; }
};

void map_find(benchmark::State &state)
{
	Globals globals;
	const std::vector<uint64_t> keys = random_keys(size_t(state.range(0)));
	Map<uint64_t, uint64_t> m(memory_globals::default_allocator());
	for (uint64_t k : keys)
		m[k] = k;
	MapView view{m};
	find_in(state, view, keys);
}

void std_map_find(benchmark::State &state)
{
	const std::vector<uint64_t> keys = random_keys(size_t(state.range(0)));
	std::map<uint64_t, uint64_t> m;
	for (uint64_t k : keys)
		m[k] = k;
	find_in(state, m, keys);
}

void absl_btree_find(benchmark::State &state)
{
	const std::vector<uint64_t> keys = random_keys(size_t(state.range(0)));
	absl::btree_map<uint64_t, uint64_t> m;
	for (uint64_t k : keys)
		m[k] = k;
	find_in(state, m, keys);
}

} // namespace

BENCHMARK(map_insert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(map_insert_over_malloc)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(std_map_insert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(absl_btree_insert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(map_find)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(std_map_find)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(absl_btree_find)->Arg(1000)->Arg(100000)->Arg(1000000);

BENCHMARK_MAIN();
