// Parse and write speed of the 2020 foundation's SJSON parser and writers against RapidJSON's DOM,
// on the documents of bench/support/json_documents.h. Every contender reads the same JSON text.

#include "../support/c_heap.h"
#include "../support/json_documents.h"
#include "../support/parse_digest.h"
#include "../support/rapidjson_contenders.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <malloc.h>
#include <string>

#include "foundation/collection/array.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/simplified_json_parser.h"
#include "foundation/config/sjson_writer.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/memory_globals.h"

using namespace gorvane;
using bench_documents::document;
using bench_documents::NAMES;

using bench_documents::BM_parse_rapidjson_dom;
using bench_documents::BM_write_rapidjson;

namespace {

// The C heap without the 0x66 and 0x77 fills, so the numbers measure the parser and the writers
// rather than the fills (RapidJSON's allocators fill nothing either).
class PlainAllocator : public Allocator
{
public:
	PlainAllocator() : Allocator(nullptr, ThreadSafety::SAFE) {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		void *p = align > 16 ? aligned_alloc(align, (size + align - 1) / align * align) : malloc(size);
		return {p, p ? malloc_usable_size(p) : 0};
	}
	uint64_t dealloc(void *p) override
	{
		const uint64_t n = p ? malloc_usable_size(p) : 0;
		free(p);
		return n;
	}
	uint64_t allocated_size(void *p) override { return p ? malloc_usable_size(p) : 0; }
};

void set_bytes(benchmark::State &state, size_t bytes)
{
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
	state.SetLabel(NAMES[state.range(0)]);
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
	case DynamicConfigValue::STRING: return string_node(v.text_record().begin(), v.text_record().size() - 1);
	case DynamicConfigValue::DATA: break;
	case DynamicConfigValue::ARRAY: {
		uint64_t h = node_seed(Node::ARRAY);
		for (uint32_t i = 0; i < v.size(); ++i)
			h = array_step(h, digest_node(v[i], d));
		return h;
	}
	case DynamicConfigValue::OBJECT: {
		uint64_t h = node_seed(Node::OBJECT);
		const DynamicConfigValue::ObjectRecord &m = v.object();
		for (auto i = m.begin(); i != m.end(); ++i)
			h = object_step(h, i->key.c_str(), i->key.length(), digest_node(i->value, d));
		return h;
	}
	}
	return 0; // no parser makes bytes: the shape check fails
}

// The row's document parsed into `a`, its digest; an error text in `error`.
bench_documents::Digest parse_digest(int which, Allocator &a, const char *&error)
{
	const std::string &text = document(which);
	DynamicConfigValue v(a);
	error = parse_simplified_json({text.data(), uint32_t(text.size())}, v);
	bench_documents::Digest d;
	d.shape = digest_node(v, d);
	return d;
}

// The row's check, after its timed loop (see bench_documents::check_parse).
void check_parse(benchmark::State &state, Allocator &a, bool plain)
{
	bench_documents::check_parse<PlainAllocator>(state, a, plain, parse_digest);
}

void BM_parse_2020_sjson_parser(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator a;
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		DynamicConfigValue v(a);
		const char *e = parse_simplified_json({text.data(), uint32_t(text.size())}, v);
		benchmark::DoNotOptimize(e);
		benchmark::DoNotOptimize(v._header);
	}
	faults.show(state);
	check_parse(state, a, true);
	set_bytes(state, text.size());
}

// The tree in the line's arena, as RapidJSON's DOM builds into its memory pool: one value, one block
// as ever, but no per-block malloc and free (the arena's blocks are filled when taken, its rule). A
// fresh arena every parse, as RapidJSON's document makes a fresh pool. Its blocks are range(1) KiB:
// 64, RapidJSON's pool block, lies below glibc's mmap threshold; 1024 lies above the threshold
// glibc starts with, so such blocks are mapped one by one until freeing one raises it.
void BM_parse_2020_sjson_parser_arena(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	const uint64_t block = uint64_t(state.range(1)) * 1024;
	PlainAllocator backing;
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		ArenaAllocator arena("config bench arena", backing, block, ThreadSafety::NOT_SAFE);
		DynamicConfigValue v(arena);
		const char *e = parse_simplified_json({text.data(), uint32_t(text.size())}, v);
		benchmark::DoNotOptimize(e);
		benchmark::DoNotOptimize(v._header);
	}
	faults.show(state);
	{
		ArenaAllocator arena("config bench arena", backing, block, ThreadSafety::NOT_SAFE);
		check_parse(state, arena, false);
	}
	set_bytes(state, text.size());
}

// FORM 0: SJSON; 1: compact JSON.
template <int FORM> void BM_write_2020(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator a;
	DynamicConfigValue v(a);
	parse_simplified_json({text.data(), uint32_t(text.size())}, v);
	size_t bytes = 0;
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		Array<char> out(a);
		if (FORM == 0)
			generate_simplified_json(v, out, false);
		else
			JsonWriter::write(v, out, true);
		bytes = out.size();
		benchmark::DoNotOptimize(out.begin());
	}
	faults.show(state);
	set_bytes(state, bytes);
}

} // namespace

BENCHMARK(BM_parse_2020_sjson_parser)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_2020_sjson_parser_arena)
	->ArgsProduct({{0, 1, 2}, {64, 1024}})
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_rapidjson_dom)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_write_2020, 0)
	->Name("BM_write_2020_sjson")
	->DenseRange(0, 2)
	->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_write_2020, 1)
	->Name("BM_write_2020_json_compact")
	->DenseRange(0, 2)
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_rapidjson)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
	if (!bench_heap::apply_c_heap_flag(argc, argv))
		return 1;
	// The parser's scratch texts continue in the thread's temporary pool.
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}
