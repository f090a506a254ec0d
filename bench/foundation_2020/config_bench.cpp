// Parse and write speed of the 2020 foundation's SJSON parser and writers against RapidJSON's DOM,
// on the documents of bench/support/json_documents.h. Every contender reads the same JSON text.

#include "../support/json_documents.h"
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

// Both contenders share the C heap; freed pages stay mapped so the kernel's page faults do not
// dominate (GV_BENCH_DEFAULT_HEAP=1 leaves glibc's defaults).
void keep_heap_pages()
{
	const bool kept = getenv("GV_BENCH_DEFAULT_HEAP") == nullptr;
	if (kept) {
		mallopt(M_TRIM_THRESHOLD, 1 << 30);
		mallopt(M_MMAP_THRESHOLD, 1 << 30);
	}
	benchmark::AddCustomContext("C heap", kept ? "freed pages kept" : "glibc defaults");
}

void set_bytes(benchmark::State &state, size_t bytes)
{
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
	state.SetLabel(NAMES[state.range(0)]);
}

void BM_parse_2020_sjson_parser(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator a;
	for (auto _ : state) {
		DynamicConfigValue v(a);
		const char *e = parse_simplified_json({text.data(), uint32_t(text.size())}, v);
		if (e)
			state.SkipWithError(e);
		benchmark::DoNotOptimize(v._header);
	}
	set_bytes(state, text.size());
}

// The tree in the line's arena, as RapidJSON's DOM builds into its memory pool: one value, one block
// as ever, but no per-block malloc and free (the arena's blocks are filled when taken, its rule).
void BM_parse_2020_sjson_parser_arena(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator backing;
	for (auto _ : state) {
		ArenaAllocator arena("config bench arena", backing, 1 << 20, ThreadSafety::NOT_SAFE);
		DynamicConfigValue v(arena);
		const char *e = parse_simplified_json({text.data(), uint32_t(text.size())}, v);
		if (e)
			state.SkipWithError(e);
		benchmark::DoNotOptimize(v._header);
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
	for (auto _ : state) {
		Array<char> out(a);
		if (FORM == 0)
			generate_simplified_json(v, out, false);
		else
			JsonWriter::write(v, out, true);
		bytes = out.size();
		benchmark::DoNotOptimize(out.begin());
	}
	set_bytes(state, bytes);
}

} // namespace

BENCHMARK(BM_parse_2020_sjson_parser)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_2020_sjson_parser_arena)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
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
	keep_heap_pages();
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
