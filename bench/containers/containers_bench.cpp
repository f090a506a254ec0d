// HashMap insert/find with text and 64-bit keys against std::unordered_map and absl::flat_hash_map,
// and Array::push_back against std::vector. Keys are generated once from a fixed seed and replayed
// for every contender; lookups use equal texts at other addresses, all hits, in shuffled order.
// Text lookups come in two forms with the same input for every contender: std::string (length
// known, so no contender scans for the terminator) and bare C strings (every contender must).

#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"
#include "foundation/memory/system_allocator.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using gorvane::HashMap;
using gorvane::SystemAllocator;

// The vectors run in parallel: index i is one key in each of its forms, and i is also the value
// the benchmarks store for it. `order` holds such indices.
struct Keys
{
	std::vector<uint64_t> ids;
	std::vector<std::string> texts;
	std::vector<std::string> lookup_texts; // same texts, other storage
	std::vector<const char *> lookup_c_texts; // the lookup texts as C strings
	std::vector<uint32_t> order; // shuffled lookup order
};

// Returns the key set for n, generating it on the first request for that size. The static cache
// keeps each set until the program exits, so maps may hold pointers and views into its strings,
// and references from earlier calls survive later ones. The index at the end of each text makes
// the texts distinct even when the random part repeats.
const Keys &keys(size_t n)
{
	static std::deque<std::pair<size_t, Keys>> cache; // keeps entries in place: C strings point into them
	for (auto &entry : cache)
		if (entry.first == n)
			return entry.second;
	cache.emplace_back(n, Keys());
	Keys &k = cache.back().second;
	std::mt19937_64 random(1234);
	for (size_t i = 0; i < n; ++i) {
		k.ids.push_back(random());
		k.texts.push_back("units/" + std::to_string(random() % 1000000) + "/mesh_" + std::to_string(i));
		k.order.push_back(uint32_t(i));
	}
	k.lookup_texts = k.texts;
	// The pointers are taken only once lookup_texts is complete; growing it afterwards could move
	// the strings and leave them dangling.
	for (const std::string &text : k.lookup_texts)
		k.lookup_c_texts.push_back(text.c_str());
	std::shuffle(k.order.begin(), k.order.end(), random);
	return k;
}

// --- adapters: one insert and one find per container and key kind ---------------------------------

struct GvIds
{
	// Declared before the map, which is built from it and has to be destroyed first.
	SystemAllocator allocator;
	HashMap<uint64_t, uint32_t> map{allocator};
	void insert(uint64_t k, uint32_t v) { map[k] = v; }
	// No adapter tests for a miss, so a key passed to find must have been inserted.
	uint32_t find(uint64_t k) const { return map.node(map.find(k)).second; }
};
struct StdIds
{
	std::unordered_map<uint64_t, uint32_t> map;
	void insert(uint64_t k, uint32_t v) { map[k] = v; }
	uint32_t find(uint64_t k) const { return map.find(k)->second; }
};
struct AbslIds
{
	absl::flat_hash_map<uint64_t, uint32_t> map;
	void insert(uint64_t k, uint32_t v) { map[k] = v; }
	uint32_t find(uint64_t k) const { return map.find(k)->second; }
};
struct GvTexts
{
	SystemAllocator allocator;
	HashMap<const char *, uint32_t> map{allocator};
	void insert(const std::string &k, uint32_t v) { map[k.c_str()] = v; }
	uint32_t find(const std::string &k) const { return map.node(map.find(k)).second; }
	uint32_t find(const char *k) const { return map.node(map.find(k)).second; }
};
struct StdTexts
{
	// The keys are views of the strings in Keys::texts, not copies, so those strings must outlive
	// the map.
	std::unordered_map<std::string_view, uint32_t> map;
	void insert(const std::string &k, uint32_t v) { map[k] = v; }
	uint32_t find(const std::string &k) const { return map.find(k)->second; }
	// Building the view measures the string's length, so that scan is part of the timed lookup.
	uint32_t find(const char *k) const { return map.find(std::string_view(k))->second; }
};
struct AbslTexts
{
	absl::flat_hash_map<std::string_view, uint32_t> map;
	void insert(const std::string &k, uint32_t v) { map[k] = v; }
	uint32_t find(const std::string &k) const { return map.find(k)->second; }
	uint32_t find(const char *k) const { return map.find(std::string_view(k))->second; }
};

// The unnamed second parameter only selects an overload by the benchmark's Key type. The const
// char * overloads matter: Key() is then a null pointer, which would otherwise convert to
// std::string through its constructor.
const std::vector<uint64_t> &insert_keys(const Keys &k, uint64_t) { return k.ids; }
const std::vector<std::string> &insert_keys(const Keys &k, const std::string &) { return k.texts; }
const std::vector<uint64_t> &find_keys(const Keys &k, uint64_t) { return k.ids; }
const std::vector<std::string> &find_keys(const Keys &k, const std::string &) { return k.lookup_texts; }
const std::vector<const char *> &find_keys(const Keys &k, const char *) { return k.lookup_c_texts; }
const std::vector<std::string> &insert_keys(const Keys &k, const char *) { return k.texts; }

template <class Map, class Key> void insert_bench(benchmark::State &state)
{
	const Keys &k = keys(size_t(state.range(0)));
	const auto &source = insert_keys(k, Key());
	for (auto _ : state) {
		// A new map each iteration, so growth from empty and destruction are timed along with the
		// inserts.
		Map m;
		for (uint32_t i = 0; i < source.size(); ++i)
			m.insert(source[i], i);
		benchmark::DoNotOptimize(&m);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class Map, class Key> void find_bench(benchmark::State &state)
{
	const Keys &k = keys(size_t(state.range(0)));
	Map m;
	// Filled before the timed loop, under the same indices that `order` later picks from the
	// lookup keys.
	for (uint32_t i = 0; i < k.ids.size(); ++i)
		m.insert(insert_keys(k, Key())[i], i);
	const auto &lookups = find_keys(k, Key());
	size_t at = 0;
	uint64_t sum = 0;
	for (auto _ : state) {
		// One lookup per iteration, going round the shuffled order again when it ends; the sum
		// keeps the results in use. An empty key set would index past the end.
		sum += m.find(lookups[k.order[at]]);
		if (++at == k.order.size())
			at = 0;
	}
	benchmark::DoNotOptimize(sum);
	state.SetItemsProcessed(int64_t(state.iterations()));
}

void array_push_back(benchmark::State &state)
{
	SystemAllocator allocator;
	for (auto _ : state) {
		// Starts empty each iteration, so the time includes every regrowth and the final release,
		// as in vector_push_back.
		gorvane::Array<uint64_t> a(allocator);
		for (int64_t i = 0; i < state.range(0); ++i)
			a.push_back(uint64_t(i));
		benchmark::DoNotOptimize(a.begin());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void vector_push_back(benchmark::State &state)
{
	for (auto _ : state) {
		std::vector<uint64_t> v;
		for (int64_t i = 0; i < state.range(0); ++i)
			v.push_back(uint64_t(i));
		benchmark::DoNotOptimize(v.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Registers insert and find for one adapter at 64, 512, 4096, 32768, 262144 and 1048576 keys:
// powers of 8, then the upper bound itself.
#define MAP_BENCHES(Map, Key) \
	BENCHMARK_TEMPLATE(insert_bench, Map, Key)->RangeMultiplier(8)->Range(64, 1 << 20); \
	BENCHMARK_TEMPLATE(find_bench, Map, Key)->RangeMultiplier(8)->Range(64, 1 << 20);

MAP_BENCHES(GvIds, uint64_t)
MAP_BENCHES(StdIds, uint64_t)
MAP_BENCHES(AbslIds, uint64_t)
MAP_BENCHES(GvTexts, std::string)
MAP_BENCHES(StdTexts, std::string)
MAP_BENCHES(AbslTexts, std::string)
BENCHMARK_TEMPLATE(find_bench, GvTexts, const char *)->RangeMultiplier(8)->Range(64, 1 << 20);
// C-string keys get only a find row: insert_keys returns the same std::string list for them, so an
// insert row would repeat the std::string one.
BENCHMARK_TEMPLATE(find_bench, StdTexts, const char *)->RangeMultiplier(8)->Range(64, 1 << 20);
BENCHMARK_TEMPLATE(find_bench, AbslTexts, const char *)->RangeMultiplier(8)->Range(64, 1 << 20);
BENCHMARK(array_push_back)->RangeMultiplier(8)->Range(64, 1 << 20);
BENCHMARK(vector_push_back)->RangeMultiplier(8)->Range(64, 1 << 20);

} // namespace

BENCHMARK_MAIN();
