// Parse and write speed of the 2013 SJSON reader and writers against RapidJSON's DOM, on the same
// generated documents as the other revisions' benchmark. Every contender reads the same JSON text;
// the 2013 tree lives on the C heap (no fill, as RapidJSON's allocators do not fill either). One more
// parse row puts the tree in the line's default allocator, whose small-block path gives its 64 KiB
// blocks back to the system as soon as they empty (its rule), so each parse maps them anew whatever
// the C heap's setting.

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/memory_globals.h"

#include "../support/c_heap.h"
#include "../support/json_documents.h"
#include "../support/parse_digest.h"
#include "../support/rapidjson_contenders.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <cstring>

using namespace gorvane;
using bench_documents::document;
using bench_documents::NAMES;

using bench_documents::BM_parse_rapidjson_dom;
using bench_documents::BM_write_rapidjson;

namespace {

class PlainAllocator : public Allocator
{
public:
	PlainAllocator() : Allocator(nullptr) {}
	void *allocate(uint32_t size, uint32_t alignment) override
	{
		return alignment <= 16 ? std::malloc(size)
							   : std::aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1));
	}
	void deallocate(void *p) override { std::free(p); }
};

void set_bytes(benchmark::State &state, size_t bytes)
{
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

uint64_t digest_node(const DynamicConfigValue &v, bench_documents::Digest &d)
{
	using namespace bench_documents;
	++d.values;
	switch (v.kind()) {
	case DynamicConfigValue::NIL: return node_seed(Node::NIL);
	case DynamicConfigValue::BOOL: return node_seed(v.to_bool() ? Node::TRUE_ : Node::FALSE_);
	case DynamicConfigValue::INTEGER: return number_node(d, double(v.to_integer()));
	case DynamicConfigValue::FLOAT: return number_node(d, double(v.to_float()));
	case DynamicConfigValue::STRING: return string_node(v.to_string(), std::strlen(v.to_string()));
	case DynamicConfigValue::DATA: break;
	case DynamicConfigValue::ARRAY: {
		uint64_t h = node_seed(Node::ARRAY);
		for (uint32_t i = 0; i < v.size(); ++i)
			h = array_step(h, digest_node(v[i], d));
		return h;
	}
	case DynamicConfigValue::OBJECT: {
		uint64_t h = node_seed(Node::OBJECT);
		for (const auto &member : v)
			h = object_step(h, member.first.c_str(), member.first.length(), digest_node(member.second, d));
		return h;
	}
	}
	return 0; // no reader makes bytes: the shape check fails
}

// The row's document parsed into `a`, its digest. `error` stays unset: a parse error is fatal in
// this line, by its error mode.
bench_documents::Digest parse_digest(int which, Allocator &a, const char *&)
{
	const std::string &text = document(which);
	DynamicConfigValue v(a);
	parse_simplified_json(text.data(), uint32_t(text.size()), v);
	bench_documents::Digest d;
	d.shape = digest_node(v, d);
	return d;
}

// The row's check, after its timed loop (see bench_documents::check_parse).
void check_parse(benchmark::State &state, Allocator &a, bool plain)
{
	bench_documents::check_parse<PlainAllocator>(state, a, plain, parse_digest);
}

void BM_parse_sjson_2013(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator a;
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		DynamicConfigValue v(a);
		parse_simplified_json(text.data(), uint32_t(text.size()), v);
		benchmark::DoNotOptimize(v.is_object());
	}
	faults.show(state);
	check_parse(state, a, true);
	set_bytes(state, text.size());
	state.SetLabel(NAMES[state.range(0)]);
}

// The same parse with the line's default allocator (slots for small blocks) holding the tree.
void BM_parse_sjson_2013_default_allocator(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	Allocator &a = *memory_globals::default_allocator();
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		DynamicConfigValue v(a);
		parse_simplified_json(text.data(), uint32_t(text.size()), v);
		benchmark::DoNotOptimize(v.is_object());
	}
	faults.show(state);
	check_parse(state, a, false);
	set_bytes(state, text.size());
	state.SetLabel(NAMES[state.range(0)]);
}

// The tree in the line's arena, as RapidJSON's DOM builds into its memory pool: one value, one
// block as ever, but no per-block malloc and free (the teardown still walks the tree). A fresh
// arena every parse, as RapidJSON's document makes a fresh pool. Its blocks are range(1) KiB: 64,
// RapidJSON's pool block, lies below glibc's mmap threshold; 1024 lies above the threshold glibc
// starts with, so such blocks are mapped one by one until freeing one raises it.
void BM_parse_sjson_2013_arena(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	const uint32_t block = uint32_t(state.range(1)) * 1024;
	PlainAllocator backing;
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		ArenaAllocator arena("config bench arena", backing, block, false);
		DynamicConfigValue v(arena);
		parse_simplified_json(text.data(), uint32_t(text.size()), v);
		benchmark::DoNotOptimize(v.is_object());
	}
	faults.show(state);
	{
		ArenaAllocator arena("config bench arena", backing, block, false);
		check_parse(state, arena, false);
	}
	set_bytes(state, text.size());
	state.SetLabel(NAMES[state.range(0)]);
}

template <int FORM> void BM_write(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator a;
	DynamicConfigValue v(a);
	parse_simplified_json(text.data(), uint32_t(text.size()), v);
	size_t bytes = 0;
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		StringStream s(a);
		if (FORM == 0)
			generate_simplified_json(v, s, false);
		else
			JsonWriter::write(v, s, true);
		bytes = s.size();
		benchmark::DoNotOptimize(s.c_str());
	}
	faults.show(state);
	set_bytes(state, bytes);
	state.SetLabel(NAMES[state.range(0)]);
}

} // namespace

BENCHMARK(BM_parse_sjson_2013)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_sjson_2013_arena)->ArgsProduct({{0, 1, 2}, {64, 1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_sjson_2013_default_allocator)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_rapidjson_dom)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_write, 0)->Name("BM_write_sjson_2013")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_write, 1)
	->Name("BM_write_json_compact_2013")
	->DenseRange(0, 2)
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_rapidjson)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
	if (!bench_heap::apply_c_heap_flag(argc, argv))
		return 1;
	// The reader's scratch texts come from the calling thread's pool.
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}
