// Parse and write speed of the 2013 SJSON reader and writers against RapidJSON's DOM, on the same
// generated documents as the other revisions' benchmark. Every contender reads the same JSON text;
// the 2013 tree lives on the C heap (no fill, as RapidJSON's allocators do not fill either). One more
// parse row puts the tree in the line's default allocator, whose small-block path gives its 64 KiB
// blocks back to the system as soon as they empty, so each parse maps them anew.

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/memory_globals.h"

#include "../support/json_documents.h"
#include "../support/rapidjson_contenders.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <malloc.h>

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

void BM_parse_sjson_2013(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator a;
	for (auto _ : state) {
		DynamicConfigValue v(a);
		parse_simplified_json(text.data(), uint32_t(text.size()), v);
		benchmark::DoNotOptimize(v.is_object());
	}
	set_bytes(state, text.size());
	state.SetLabel(NAMES[state.range(0)]);
}

// The same parse with the line's default allocator (slots for small blocks) holding the tree.
void BM_parse_sjson_2013_default_allocator(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	Allocator &a = *memory_globals::default_allocator();
	for (auto _ : state) {
		DynamicConfigValue v(a);
		parse_simplified_json(text.data(), uint32_t(text.size()), v);
		benchmark::DoNotOptimize(v.is_object());
	}
	set_bytes(state, text.size());
	state.SetLabel(NAMES[state.range(0)]);
}

// The tree in the line's arena, as RapidJSON's DOM builds into its memory pool: one value, one block
// as ever, but no per-block malloc and free (the teardown still walks the tree).
void BM_parse_sjson_2013_arena(benchmark::State &state)
{
	const std::string &text = document(int(state.range(0)));
	PlainAllocator backing;
	ArenaAllocator arena("config bench arena", backing, 1 << 20, false);
	for (auto _ : state) {
		{
			DynamicConfigValue v(arena);
			parse_simplified_json(text.data(), uint32_t(text.size()), v);
			benchmark::DoNotOptimize(v.is_object());
		}
		arena.clear();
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
	for (auto _ : state) {
		StringStream s(a);
		if (FORM == 0)
			generate_simplified_json(v, s, false);
		else
			JsonWriter::write(v, s, true);
		bytes = s.size();
		benchmark::DoNotOptimize(s.c_str());
	}
	set_bytes(state, bytes);
	state.SetLabel(NAMES[state.range(0)]);
}

} // namespace

BENCHMARK(BM_parse_sjson_2013)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_sjson_2013_arena)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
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
	// The reader's scratch texts come from the calling thread's pool.
	memory_globals::init();
	mallopt(M_TRIM_THRESHOLD, 1 << 30);
	mallopt(M_MMAP_THRESHOLD, 1 << 30);
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}
