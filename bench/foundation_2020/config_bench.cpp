// Parse and write speed of the 2020 foundation's SJSON parser and writers against RapidJSON's DOM,
// on the documents of bench/support/json_documents.h. Every contender reads the same JSON text. The
// parser builds on a plain C heap, on the line's default allocator (what its users parse with),
// into arenas, and one-shot: each pass a fresh process parsing once on the default allocator, as a
// program loading its configuration does (bench/support/parse_once.h), against RapidJSON doing the
// same. After timing, every parser row and the JSON writer's row are checked against RapidJSON's
// values (bench/support/value_check.h).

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
#include <malloc.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

using bench_documents::BM_parse_once_rapidjson_dom;
using bench_documents::BM_parse_rapidjson_dom;
using bench_documents::BM_write_rapidjson;

namespace {

using config_bench::PlainAllocator;

// How the parser holds numbers: 32-bit integers keeping an integer's low bits, and floats within
// an ulp of the nearest float (it adds the fraction's digits in floats to the integer part); the
// JSON writer prints floats with six decimals ("%f").
const bench_values::NumberRule NUMBERS = {true, 1, 0};
const bench_values::NumberRule WRITTEN_NUMBERS = {true, 1, 5e-7};

bool same(const DynamicConfigValue &v, const rapidjson::Value &want, bench_values::Check &c)
{
	switch (v.kind()) {
	case DynamicConfigValue::NIL: return c.null(want);
	case DynamicConfigValue::BOOL: return c.boolean(want, v.to_bool());
	case DynamicConfigValue::INTEGER: return c.number(want, bench_values::integer_number(v.to_integer()));
	case DynamicConfigValue::FLOAT: return c.number(want, bench_values::float_number(double(v.to_float())));
	case DynamicConfigValue::STRING: return c.text(want, v.text_record().begin(), v.text_record().size() - 1);
	case DynamicConfigValue::DATA: return c.fail("bytes, which no JSON parser makes");
	case DynamicConfigValue::ARRAY:
		return c.elements(
			want, v.size(), [&](size_t i, const rapidjson::Value &w) { return same(v[uint32_t(i)], w, c); });
	case DynamicConfigValue::OBJECT: {
		std::vector<std::pair<std::string_view, const DynamicConfigValue *>> members;
		const DynamicConfigValue::ObjectRecord &m = v.object();
		for (auto i = m.begin(); i != m.end(); ++i)
			members.push_back({std::string_view(i->key.c_str(), i->key.length()), &i->value});
		return c.members(want, members,
			[&c](const DynamicConfigValue &member, const rapidjson::Value &w) { return same(member, w, c); });
	}
	}
	return c.fail("a value of no known kind");
}

// The row's check, after its timed loop: the document parsed into `a` holds RapidJSON's values.
void check_parse(benchmark::State &state, Allocator &a)
{
	const int which = int(state.range(0));
	const std::string &text = document(which);
	DynamicConfigValue v(a);
	const char *error = parse_simplified_json({text.data(), uint32_t(text.size())}, v);
	if (error) {
		state.SkipWithError(error);
		return;
	}
	bench_values::Check c(NUMBERS);
	same(v, bench_values::reference(which), c);
	bench_values::report(state, c);
}

// A parse row of the parser with the tree in `a`.
void parse_into(benchmark::State &state, Allocator &a)
{
	bench_documents::parse_row(
		state,
		[&a](const std::string &text) {
			DynamicConfigValue v(a);
			const char *e = parse_simplified_json({text.data(), uint32_t(text.size())}, v);
			benchmark::DoNotOptimize(e);
			benchmark::DoNotOptimize(v._header);
		},
		[&] { check_parse(state, a); });
}

void BM_parse_2020_sjson_parser(benchmark::State &state)
{
	PlainAllocator a;
	parse_into(state, a);
}

// The parse a user of the line makes: the tree in the line's default allocator.
void BM_parse_2020_sjson_parser_default_allocator(benchmark::State &state)
{
	parse_into(state, memory_globals::default_allocator());
}

// A program's one parse on the default allocator, in a fresh process (bench/support/parse_once.h).
void parser_pass(const char *text, size_t size)
{
	DynamicConfigValue v(memory_globals::default_allocator());
	const char *e = parse_simplified_json({text, uint32_t(size)}, v);
	benchmark::DoNotOptimize(e);
}

const bench_once::Reader PARSER_ONCE = {
	"sjson_parser", memory_globals::init, parser_pass, memory_globals::shutdown};

void BM_parse_once_2020_sjson_parser(benchmark::State &state)
{
	bench_once::run(state, PARSER_ONCE.name);
	check_parse(state, memory_globals::default_allocator());
}

// The tree in the line's arena, as RapidJSON's DOM builds into its memory pool: one value, one block
// as ever, but no per-block malloc and free (the arena's blocks are filled when taken, its rule). A
// fresh arena every parse, as RapidJSON's document makes a fresh pool. Its blocks are range(1) KiB:
// 64, RapidJSON's pool block, lies below glibc's mmap threshold; 1024 lies above the threshold
// glibc starts with, so such blocks are mapped one by one until freeing one raises it.
void BM_parse_2020_sjson_parser_arena(benchmark::State &state)
{
	const uint64_t block = uint64_t(state.range(1)) * 1024;
	PlainAllocator backing;
	bench_documents::parse_row(
		state,
		[&](const std::string &text) {
			ArenaAllocator arena("config bench arena", backing, block, ThreadSafety::NOT_SAFE);
			DynamicConfigValue v(arena);
			const char *e = parse_simplified_json({text.data(), uint32_t(text.size())}, v);
			benchmark::DoNotOptimize(e);
			benchmark::DoNotOptimize(v._header);
		},
		[&] {
			ArenaAllocator arena("config bench arena", backing, block, ThreadSafety::NOT_SAFE);
			check_parse(state, arena);
		});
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
	if (FORM == 1) {
		Array<char> out(a);
		JsonWriter::write(v, out, true);
		bench_values::check_written_json(state, std::string_view(out.begin(), out.size()), WRITTEN_NUMBERS);
	}
	bench_documents::set_document_bytes(state, bytes);
}

} // namespace

BENCHMARK(BM_parse_2020_sjson_parser)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_2020_sjson_parser_default_allocator)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_2020_sjson_parser_arena)
	->ArgsProduct({{0, 1, 2}, {64, 1024}})
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_rapidjson_dom)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_once_2020_sjson_parser)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_once_rapidjson_dom)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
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
	int status = 0;
	if (bench_documents::parse_once_child(argc, argv, PARSER_ONCE, status))
		return status;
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
