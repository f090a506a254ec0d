// Parse and write speed of the 2013 SJSON reader and writers against RapidJSON's DOM, on the same
// generated documents as the other revisions' benchmark. Every contender reads the same JSON text;
// the 2013 tree lives on the C heap (no fill, as RapidJSON's allocators do not fill either). One more
// parse row puts the tree in the line's default allocator, whose small-block path gives its 64 KiB
// blocks back to the system as soon as they empty (its rule), so each parse maps them anew whatever
// the C heap's setting; the one-shot row parses on it once in a fresh process per pass, as a
// program loading its configuration does (bench/support/parse_once.h), against RapidJSON doing the
// same. After timing, every reader row and the JSON writer's row are checked against RapidJSON's
// values (bench/support/value_check.h).

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/memory_globals.h"

#include "plain_allocator.h"

#include "../support/c_heap.h"
#include "../support/json_documents.h"
#include "../support/rapidjson_contenders.h"
#include "../support/value_check.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

using namespace gorvane;
using bench_documents::document;
using bench_documents::NAMES;

using bench_documents::BM_parse_once_rapidjson_dom;
using bench_documents::BM_parse_rapidjson_dom;
using bench_documents::BM_write_rapidjson;

namespace {

using config_bench::PlainAllocator;

// How the reader holds numbers: 32-bit integers keeping an integer's low bits, and floats within an
// ulp of the nearest float (it adds the fraction's digits in floats to the integer part); the JSON
// writer prints floats with six decimals ("%f"), and by its rule escapes no control byte in a string
// but line feeds and carriage returns, which JSON readers refuse.
const bench_values::NumberRule NUMBERS = {true, 1, 0};
const bench_values::NumberRule WRITTEN_NUMBERS = {true, 1, 5e-7};

bool same(const DynamicConfigValue &v, const rapidjson::Value &want, bench_values::Check &c)
{
	switch (v.kind()) {
	case DynamicConfigValue::NIL: return c.null(want);
	case DynamicConfigValue::BOOL: return c.boolean(want, v.to_bool());
	case DynamicConfigValue::INTEGER: return c.number(want, bench_values::integer_number(v.to_integer()));
	case DynamicConfigValue::FLOAT: return c.number(want, bench_values::float_number(double(v.to_float())));
	case DynamicConfigValue::STRING: return c.text(want, v.to_string(), std::strlen(v.to_string()));
	case DynamicConfigValue::DATA: return c.fail("bytes, which no JSON reader makes");
	case DynamicConfigValue::ARRAY:
		return c.elements(
			want, v.size(), [&](size_t i, const rapidjson::Value &w) { return same(v[uint32_t(i)], w, c); });
	case DynamicConfigValue::OBJECT: {
		std::vector<std::pair<std::string_view, const DynamicConfigValue *>> members;
		for (const auto &member : v)
			members.push_back(
				{std::string_view(member.first.c_str(), member.first.length()), &member.second});
		return c.members(want, members,
			[&c](const DynamicConfigValue &m, const rapidjson::Value &w) { return same(m, w, c); });
	}
	}
	return c.fail("a value of no known kind");
}

// The row's check, after its timed loop: the document parsed into `a` holds RapidJSON's values. A
// parse error is fatal in this line, by its error mode.
void check_parse(benchmark::State &state, Allocator &a)
{
	const int which = int(state.range(0));
	const std::string &text = document(which);
	DynamicConfigValue v(a);
	parse_simplified_json(text.data(), uint32_t(text.size()), v);
	bench_values::Check c(NUMBERS);
	same(v, bench_values::reference(which), c);
	bench_values::report(state, c);
}

// A parse row of the reader with the tree in `a`.
void parse_into(benchmark::State &state, Allocator &a)
{
	bench_documents::parse_row(
		state,
		[&a](const std::string &text) {
			DynamicConfigValue v(a);
			parse_simplified_json(text.data(), uint32_t(text.size()), v);
			benchmark::DoNotOptimize(v.is_object());
		},
		[&] { check_parse(state, a); });
}

void BM_parse_sjson_2013(benchmark::State &state)
{
	PlainAllocator a;
	parse_into(state, a);
}

// The same parse with the line's default allocator (slots for small blocks) holding the tree.
void BM_parse_sjson_2013_default_allocator(benchmark::State &state)
{
	parse_into(state, *memory_globals::default_allocator());
}

// A program's one parse on the default allocator, in a fresh process (bench/support/parse_once.h).
void reader_pass(const char *text, size_t size)
{
	DynamicConfigValue v(*memory_globals::default_allocator());
	parse_simplified_json(text, uint32_t(size), v);
	benchmark::DoNotOptimize(v.is_object());
}

const bench_once::Reader READER_ONCE = {
	"sjson_reader", memory_globals::init, reader_pass, memory_globals::shutdown};

void BM_parse_once_sjson_2013(benchmark::State &state)
{
	bench_once::run(state, READER_ONCE.name);
	check_parse(state, *memory_globals::default_allocator());
}

// The tree in the line's arena, as RapidJSON's DOM builds into its memory pool: one value, one
// block as ever, but no per-block malloc and free (the teardown still walks the tree). A fresh
// arena every parse, as RapidJSON's document makes a fresh pool. Its blocks are range(1) KiB: 64,
// RapidJSON's pool block, lies below glibc's mmap threshold; 1024 lies above the threshold glibc
// starts with, so such blocks are mapped one by one until freeing one raises it.
void BM_parse_sjson_2013_arena(benchmark::State &state)
{
	const uint32_t block = uint32_t(state.range(1)) * 1024;
	PlainAllocator backing;
	bench_documents::parse_row(
		state,
		[&](const std::string &text) {
			ArenaAllocator arena("config bench arena", backing, block, false);
			DynamicConfigValue v(arena);
			parse_simplified_json(text.data(), uint32_t(text.size()), v);
			benchmark::DoNotOptimize(v.is_object());
		},
		[&] {
			ArenaAllocator arena("config bench arena", backing, block, false);
			check_parse(state, arena);
		});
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
	if (FORM == 1) {
		StringStream s(a);
		JsonWriter::write(v, s, true);
		bench_values::check_written_json(state, std::string_view(s.c_str(), s.size()), WRITTEN_NUMBERS, true);
	}
	bench_documents::set_document_bytes(state, bytes);
}

} // namespace

BENCHMARK(BM_parse_sjson_2013)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_sjson_2013_arena)->ArgsProduct({{0, 1, 2}, {64, 1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_sjson_2013_default_allocator)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_rapidjson_dom)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_once_sjson_2013)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_once_rapidjson_dom)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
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
	int status = 0;
	if (bench_documents::parse_once_child(argc, argv, READER_ONCE, status))
		return status;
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
