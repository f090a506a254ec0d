// Parse and write speed of SJSON and JSON against RapidJSON's DOM, on three generated documents
// shaped like the usual JSON corpora: number-heavy (canada), object-heavy (citm) and string-heavy
// with escapes and UTF-8 (twitter). Every contender reads the same JSON text.

#include "foundation/collection/buffer.h"
#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/arena_allocator.h"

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
#include <malloc.h>
#include <string>

using namespace gorvane;

using bench_documents::BM_parse_rapidjson_dom;
using bench_documents::BM_write_rapidjson;

namespace {

// The C heap without the 0x66 fill of fresh blocks, so the numbers measure the reader and the
// writers rather than the fill (RapidJSON's allocators do not fill either).
class PlainAllocator : public Allocator
{
public:
	AllocationResult alloc(uint64_t size, uint32_t) override
	{
		AllocationResult r;
		r.p = malloc(size);
		r.size = r.p ? malloc_usable_size(r.p) : 0;
		return r;
	}
	uint64_t dealloc(void *p) override
	{
		uint64_t n = p ? malloc_usable_size(p) : 0;
		free(p);
		return n;
	}
	uint64_t allocated_size(void *p) override { return p ? malloc_usable_size(p) : 0; }
};

using bench_documents::document;
using bench_documents::NAMES;

void set_bytes(benchmark::State &state, size_t bytes)
{
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

uint64_t digest_node(const DynamicConfigValue &v, bench_documents::Digest &d)
{
	using namespace bench_documents;
	++d.values;
	switch (v.type()) {
	case DynamicConfigValue::NIL: return node_seed(Node::NIL);
	case DynamicConfigValue::BOOL: return node_seed(v.is_true() ? Node::TRUE_ : Node::FALSE_);
	case DynamicConfigValue::NUMBER: return number_node(d, v.to_number_unsafe());
	case DynamicConfigValue::STRING: {
		const char *text = v.to_string_unsafe();
		return string_node(text, strlen(text));
	}
	case DynamicConfigValue::DATA: break;
	case DynamicConfigValue::ARRAY: {
		uint64_t h = node_seed(Node::ARRAY);
		for (unsigned i = 0; i < v.size(); ++i)
			h = array_step(h, digest_node(v[i], d));
		return h;
	}
	case DynamicConfigValue::OBJECT: {
		uint64_t h = node_seed(Node::OBJECT);
		for (DynamicConfigValue::Iterator it = v.begin(); it != v.end(); ++it)
			h = object_step(h, it.key(), it.key_string().length(), digest_node(it.value(), d));
		return h;
	}
	}
	return 0; // no reader makes bytes: the shape check fails
}

// The row's document parsed into `a`, its digest; an error text in `error`.
bench_documents::Digest parse_digest(int which, Allocator &a, const char *&error)
{
	const std::string &text = document(which);
	DynamicConfigValue v(a);
	error = parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v);
	bench_documents::Digest d;
	d.shape = digest_node(v, d);
	return d;
}

// The row's check, after its timed loop (see bench_documents::check_parse).
void check_parse(benchmark::State &state, Allocator &a, bool plain)
{
	bench_documents::check_parse<PlainAllocator>(state, a, plain, parse_digest);
}

void BM_parse_sjson_reader(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator a;
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		DynamicConfigValue v(a);
		const char *e = parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v);
		benchmark::DoNotOptimize(e);
	}
	faults.show(state);
	check_parse(state, a, true);
	set_bytes(state, text.size());
	state.SetLabel(NAMES[state.range(0)]);
}

// The reader building into the foundation's arena, as RapidJSON's DOM builds into its memory pool:
// no per-block malloc and free (the teardown still walks the tree). A fresh arena every parse, as
// RapidJSON's document makes a fresh pool. Its blocks are range(1) KiB: 64, RapidJSON's pool block,
// lies below glibc's mmap threshold; 1024 lies above the threshold glibc starts with, so such
// blocks are mapped one by one until freeing one raises it.
void BM_parse_sjson_reader_arena(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	const uint64_t block = uint64_t(state.range(1)) * 1024;
	PlainAllocator backing;
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		ArenaAllocator arena("config bench arena", backing, block, 0);
		DynamicConfigValue v(arena);
		const char *e = parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v);
		benchmark::DoNotOptimize(e);
	}
	faults.show(state);
	{
		ArenaAllocator arena("config bench arena", backing, block, 0);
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
	parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v);
	size_t bytes = 0;
	const bench_heap::PageFaults faults;
	for (auto _ : state) {
		StringStream s(a);
		if (FORM == 0)
			generate_simplified_json(v, s, false);
		else
			JsonWriter::write(v, s, FORM == 1);
		bytes = s.size();
		benchmark::DoNotOptimize(s.c_str());
	}
	faults.show(state);
	set_bytes(state, bytes);
	state.SetLabel(NAMES[state.range(0)]);
}

} // namespace

BENCHMARK(BM_parse_sjson_reader)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_sjson_reader_arena)->ArgsProduct({{0, 1, 2}, {64, 1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_rapidjson_dom)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_write, 0)->Name("BM_write_sjson")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_write, 1)
	->Name("BM_write_json_compact")
	->DenseRange(0, 2)
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_rapidjson)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
	if (!bench_heap::apply_c_heap_flag(argc, argv))
		return 1;
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
