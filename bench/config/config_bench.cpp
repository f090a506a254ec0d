// Parse and write speed of SJSON and JSON against RapidJSON's DOM, on three generated documents
// shaped like the usual JSON corpora: number-heavy (canada), object-heavy (citm) and string-heavy
// with escapes and UTF-8 (twitter). Every contender reads the same JSON text. The reader parses on a
// plain C heap, on the line's default allocator (what its users parse with), into arenas, and
// one-shot: each pass a fresh process parsing once on the default allocator, as a program loading
// its configuration does (bench/support/parse_once.h), against RapidJSON doing the same. After
// timing, every reader row and the JSON writer's row are checked against RapidJSON's values
// (bench/support/value_check.h).

#include "foundation/collection/buffer.h"
#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/budget_allocator.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/rewind_arena.h"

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
#include <malloc.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace gorvane;

using bench_documents::BM_parse_once_rapidjson_dom;
using bench_documents::BM_parse_rapidjson_dom;
using bench_documents::BM_write_rapidjson;

namespace {

using config_bench::PlainAllocator;

using bench_documents::document;
using bench_documents::NAMES;

// How the reader holds numbers: doubles, within two ulps of the correctly rounded value (an
// integer's digits past the fifteenth are added one by one in doubles); the JSON writer prints
// them back exactly ("%.17g").
const bench_values::NumberRule NUMBERS = {false, 2, 0};

bool same(const DynamicConfigValue &v, const rapidjson::Value &want, bench_values::Check &c)
{
	switch (v.type()) {
	case DynamicConfigValue::NIL: return c.null(want);
	case DynamicConfigValue::BOOL: return c.boolean(want, v.is_true());
	case DynamicConfigValue::NUMBER: return c.number(want, bench_values::float_number(v.to_number_unsafe()));
	case DynamicConfigValue::STRING: {
		const char *text = v.to_string_unsafe();
		return c.text(want, text, strlen(text));
	}
	case DynamicConfigValue::DATA: return c.fail("bytes, which no JSON reader makes");
	case DynamicConfigValue::ARRAY:
		return c.elements(
			want, v.size(), [&](size_t i, const rapidjson::Value &w) { return same(v[unsigned(i)], w, c); });
	case DynamicConfigValue::OBJECT: {
		std::vector<std::pair<std::string_view, const DynamicConfigValue *>> members;
		for (DynamicConfigValue::Iterator it = v.begin(); it != v.end(); ++it)
			members.push_back({std::string_view(it.key(), it.key_string().length()), &it.value()});
		return c.members(want, members,
			[&c](const DynamicConfigValue &m, const rapidjson::Value &w) { return same(m, w, c); });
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
	const char *error = parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v);
	if (error) {
		state.SkipWithError(error);
		return;
	}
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
			const char *e = parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v);
			benchmark::DoNotOptimize(e);
		},
		[&] { check_parse(state, a); });
}

void BM_parse_sjson_reader(benchmark::State &state)
{
	PlainAllocator a;
	parse_into(state, a);
}

// The parse a user of the line makes: the tree in the line's default allocator.
void BM_parse_sjson_reader_default_allocator(benchmark::State &state)
{
	parse_into(state, memory_globals::default_allocator());
}

// A program's one parse on the default allocator, in a fresh process (bench/support/parse_once.h).
void reader_pass(const char *text, size_t size)
{
	DynamicConfigValue v(memory_globals::default_allocator());
	const char *e = parse_simplified_json(Buffer((char *)text, uint32_t(size)), v);
	benchmark::DoNotOptimize(e);
}

const bench_once::Reader READER_ONCE = {
	"sjson_reader", memory_globals::init, reader_pass, memory_globals::shutdown};

void BM_parse_once_sjson_reader(benchmark::State &state)
{
	bench_once::run(state, READER_ONCE.name);
	check_parse(state, memory_globals::default_allocator());
}

// The reader building into the foundation's arena, as RapidJSON's DOM builds into its memory pool:
// no per-block malloc and free (the teardown still walks the tree). A fresh arena every parse, as
// RapidJSON's document makes a fresh pool. Its blocks are range(1) KiB: 64, RapidJSON's pool block,
// lies below glibc's mmap threshold; 1024 lies above the threshold glibc starts with, so such
// blocks are mapped one by one until freeing one raises it.
void BM_parse_sjson_reader_arena(benchmark::State &state)
{
	const uint64_t block = uint64_t(state.range(1)) * 1024;
	PlainAllocator backing;
	bench_documents::parse_row(
		state,
		[&](const std::string &text) {
			ArenaAllocator arena("config bench arena", backing, block, 0);
			DynamicConfigValue v(arena);
			const char *e = parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v);
			benchmark::DoNotOptimize(e);
		},
		[&] {
			ArenaAllocator arena("config bench arena", backing, block, 0);
			check_parse(state, arena);
		});
}

// A refusal deep in a text: 2,057 nested arrays (refused at the 1,001st, as a hostile console peer
// sends them) and 999 nested arrays around a bad character (refused at the innermost), each parsed
// within a budget into an arena rewound after it, as the 2018 console reads a message. What a refusal costs is what a peer flooding them
// costs the server.
void BM_refuse_deep_text(benchmark::State &state)
{
	const uint32_t depth = uint32_t(state.range(0));
	const std::string text = depth > SJSON_MAX_NESTING
		? std::string(depth, '[') + std::string(depth, ']')
		: std::string(depth, '[') + "?" + std::string(depth, ']');
	PlainAllocator backing;
	RewindArena arena(backing, 1 << 20, 0);
	BudgetAllocator budget(arena);
	const char *e = nullptr;
	for (auto _ : state) {
		budget.start(16ull << 20);
		{
			DynamicConfigValue v(budget);
			e = parse_simplified_json(Buffer((char *)text.data(), uint32_t(text.size())), v, budget);
			benchmark::DoNotOptimize(e);
		}
		arena.rewind();
	}
	if (!e)
		state.SkipWithError("the text was not refused");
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
	if (FORM == 1) {
		StringStream s(a);
		JsonWriter::write(v, s, true);
		bench_values::check_written_json(state, std::string_view(s.c_str(), s.size()), NUMBERS);
	}
	bench_documents::set_document_bytes(state, bytes);
}

} // namespace

BENCHMARK(BM_parse_sjson_reader)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_refuse_deep_text)->ArgName("depth")->Arg(2057)->Arg(999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_parse_sjson_reader_default_allocator)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_sjson_reader_arena)->ArgsProduct({{0, 1, 2}, {64, 1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_rapidjson_dom)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_once_sjson_reader)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_once_rapidjson_dom)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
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
	int status = 0;
	if (bench_documents::parse_once_child(argc, argv, READER_ONCE, status))
		return status;
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	memory_globals::init();
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}
