// The ordered map of the 2013 line against std::map: 10^5 node names inserted in shuffled order,
// then every name looked up; numeric keys likewise. value_insert_map: 10^4 shuffled names, each value
// filled as an exported node's (a 16-float matrix and a parent name) right after its insertion, as
// the scene writer fills its value tree; the splits move those values.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/system_allocator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;

namespace {

constexpr int KEYS = 100000;

struct Globals
{
	Globals() { memory_globals::init(); }
	~Globals() { memory_globals::shutdown(); }
};

// The first call initialises the memory globals; the static's destructor shuts them down at
// process exit, after the maps local to the benchmarks are gone.
Allocator &allocator()
{
	static Globals globals;
	return *memory_globals::default_allocator();
}

// Yields the distinct names node_0 to node_99999. The fixed seed gives the same order on each
// call, so both maps meet identical work.
std::vector<std::string> names()
{
	std::vector<std::string> n;
	for (int i = 0; i < KEYS; ++i)
		n.push_back("node_" + std::to_string(i));
	std::shuffle(n.begin(), n.end(), std::mt19937(2013));
	return n;
}

void text_insert_map(benchmark::State &state)
{
	const std::vector<std::string> keys = names();
	for (auto _ : state) {
		// Made inside the loop, so freeing the whole map at the end of the iteration is timed
		// along with the insertions.
		Map<DynamicString, unsigned> m(allocator());
		DynamicString key(allocator());
		for (const std::string &k : keys) {
			// Turning the std::string into a DynamicString is timed too; the std::map row uses its
			// keys as they are and has no such step.
			key = k.c_str();
			m[key] = 1;
		}
		benchmark::DoNotOptimize(m.size());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * KEYS);
}

void text_insert_std_map(benchmark::State &state)
{
	const std::vector<std::string> keys = names();
	for (auto _ : state) {
		std::map<std::string, unsigned> m;
		for (const std::string &k : keys)
			m[k] = 1;
		benchmark::DoNotOptimize(m.size());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * KEYS);
}

void text_find_map(benchmark::State &state)
{
	const std::vector<std::string> keys = names();
	Map<DynamicString, unsigned> m(allocator());
	// The lookup keys are converted here, before the timed loop, so unlike the insertion row this
	// one measures lookups alone.
	std::vector<DynamicString> texts;
	for (const std::string &k : keys) {
		texts.emplace_back(allocator(), k.c_str());
		m[texts.back()] = 1;
	}
	for (auto _ : state) {
		// Each key was inserted above, so the count reaches 100000 in each iteration: only
		// successful lookups are measured. Handing it to DoNotOptimize keeps the compiler from
		// dropping them.
		unsigned found = 0;
		for (const DynamicString &k : texts)
			found += m.has(k);
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * KEYS);
}

void text_find_std_map(benchmark::State &state)
{
	// The lookups below follow the insertion order, as in the row for Map.
	const std::vector<std::string> keys = names();
	std::map<std::string, unsigned> m;
	for (const std::string &k : keys)
		m[k] = 1;
	for (auto _ : state) {
		unsigned found = 0;
		for (const std::string &k : keys)
			found += unsigned(m.count(k));
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * KEYS);
}

// Holds 0 to 99999 without gaps. Length and seed match those of names(), so the permutation is the
// same: 7 stands where node_7 stands there.
std::vector<unsigned> numbers()
{
	std::vector<unsigned> n(KEYS);
	for (int i = 0; i < KEYS; ++i)
		n[i] = unsigned(i);
	std::shuffle(n.begin(), n.end(), std::mt19937(2013));
	return n;
}

void number_insert_map(benchmark::State &state)
{
	const std::vector<unsigned> keys = numbers();
	for (auto _ : state) {
		// With integer keys there is no text to compare or copy, which leaves the cost of the tree
		// itself.
		Map<unsigned, unsigned> m(allocator());
		for (unsigned k : keys)
			m[k] = k;
		benchmark::DoNotOptimize(m.size());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * KEYS);
}

void number_insert_std_map(benchmark::State &state)
{
	const std::vector<unsigned> keys = numbers();
	for (auto _ : state) {
		std::map<unsigned, unsigned> m;
		for (unsigned k : keys)
			m[k] = k;
		benchmark::DoNotOptimize(m.size());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * KEYS);
}

// Argument 0: the default allocator, as the export runs; 1: the C run-time heap, which leaves the
// map's own work more visible.
void value_insert_map(benchmark::State &state)
{
	// Static, so one heap serves each run of this function, whichever argument it gets.
	static SystemAllocator heap("map_bench");
	Allocator &a = state.range(0) == 0 ? allocator() : heap;
	std::vector<std::string> keys = names();
	// Cut after the shuffle, so the 10000 names left are a sample from the whole range up to
	// node_99999, not the first ten thousand.
	keys.resize(KEYS / 10);
	for (auto _ : state) {
		DynamicConfigValue nodes(a);
		for (const std::string &k : keys) {
			// The reference is used up before the next name goes in, because a later insertion may
			// split a tree node and move the values it holds.
			DynamicConfigValue &node = nodes[k.c_str()];
			DynamicConfigValue &local = node["local"];
			// The matrix is filled before "parent" is inserted: that insertion goes into the same
			// object and could move the value that local refers to.
			for (uint32_t i = 0; i < 16; ++i)
				local.push().set_float(float(i));
			node["parent"].set_string("node_0");
		}
		benchmark::DoNotOptimize(nodes.kind());
	}
	// Counts keys.size(), here 10000, and not KEYS as the other rows do; one item is a whole node
	// with its matrix and parent name.
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}

} // namespace

// Runs twice, with 0 for the default allocator and 1 for the C heap.
BENCHMARK(value_insert_map)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(text_insert_map)->Unit(benchmark::kMillisecond);
BENCHMARK(text_insert_std_map)->Unit(benchmark::kMillisecond);
BENCHMARK(text_find_map)->Unit(benchmark::kMillisecond);
BENCHMARK(text_find_std_map)->Unit(benchmark::kMillisecond);
BENCHMARK(number_insert_map)->Unit(benchmark::kMillisecond);
BENCHMARK(number_insert_std_map)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
