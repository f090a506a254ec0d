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

#include "../support/json_documents.h"
#include "../support/rapidjson_contenders.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <random>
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

// This machine's page faults cost microseconds each (a paravirtualised MMU), and glibc gives freed
// heap top back to the kernel after every iteration, so by default every parse and every output
// block is faulted in afresh. Both contenders share the C heap; keeping its pages mapped measures
// the code rather than the kernel. GV_BENCH_DEFAULT_HEAP=1 leaves glibc's defaults.
void keep_heap_pages()
{
	const bool kept = getenv("GV_BENCH_DEFAULT_HEAP") == nullptr;
	if (kept) {
		mallopt(M_TRIM_THRESHOLD, 1 << 30);
		mallopt(M_MMAP_THRESHOLD, 1 << 30);
	}
	benchmark::AddCustomContext("C heap", kept ? "freed pages kept" : "glibc defaults");
}

using bench_documents::document;
using bench_documents::NAMES;

void set_bytes(benchmark::State &state, size_t bytes)
{
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_parse_sjson_reader(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator a;
	for (auto _ : state) {
		DynamicConfigValue v(a);
		const char *e = parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v);
		benchmark::DoNotOptimize(e);
	}
	set_bytes(state, text.size());
	state.SetLabel(NAMES[state.range(0)]);
}

// The reader building into the foundation's arena, as RapidJSON's DOM builds into its memory pool:
// no per-block malloc and free (the teardown still walks the tree).
void BM_parse_sjson_reader_arena(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator backing;
	ArenaAllocator arena("config bench arena", backing, 1 << 20, 0);
	for (auto _ : state) {
		{
			DynamicConfigValue v(arena);
			const char *e = parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v);
			benchmark::DoNotOptimize(e);
		}
		arena.free();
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
	for (auto _ : state) {
		StringStream s(a);
		if (FORM == 0)
			generate_simplified_json(v, s, false);
		else
			JsonWriter::write(v, s, FORM == 1);
		bytes = s.size();
		benchmark::DoNotOptimize(s.c_str());
	}
	set_bytes(state, bytes);
	state.SetLabel(NAMES[state.range(0)]);
}

} // namespace

BENCHMARK(BM_parse_sjson_reader)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_sjson_reader_arena)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_rapidjson_dom)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_write, 0)->Name("BM_write_sjson")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_write, 1)
	->Name("BM_write_json_compact")
	->DenseRange(0, 2)
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_rapidjson)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
	keep_heap_pages();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
