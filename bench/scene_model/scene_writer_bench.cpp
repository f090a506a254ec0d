// The 2020 scene writer on one POSITION stream of N vertices, on the export's kind of temporary
// allocator: BM_write_scene turns the database into the key tree and the tree into one text;
// BM_write_scene_text writes the same bytes straight into an output buffer's block, as the export
// does. The floor prints the same floats with "%g" through the floor every exporter benchmark
// shares (bench/support/number_floor.h).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/config/sjson_writer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "scene_model/scene_text.h"
#include "scene_model/scene_writer.h"

#include "../support/number_floor.h"

using namespace gorvane;

namespace {

std::vector<float> positions(uint32_t vertices)
{
	std::vector<float> values(size_t(vertices) * 3);
	for (size_t i = 0; i < values.size(); ++i)
		values[i] = float(i % 1000) * 0.37f - 120.5f;
	return values;
}

void fill(scene::SceneDatabase &db, const std::vector<float> &values)
{
	scene::Geometry &g = db.geometries[DynamicString(db.allocator(), "mesh")];
	g.streams.resize(1);
	scene::Stream &s = g.streams[0];
	s.channels.resize(1);
	s.channels[0].name = "POSITION";
	s.channels[0].type = scene::CT_FLOAT3;
	s.stride = 12;
	s.size = uint32_t(values.size() / 3);
	s.data.resize(uint32_t(values.size() * sizeof(float)));
	std::memcpy(s.data.begin(), values.data(), values.size() * sizeof(float));
}

void BM_write_scene(benchmark::State &state)
{
	memory_globals::init();
	const std::vector<float> values = positions(uint32_t(state.range(0)));
	size_t bytes = 0;
	for (auto _ : state) {
		TempAllocator<256> ta;
		scene::SceneDatabase db(ta);
		fill(db, values);
		DynamicConfigValue root(ta);
		scene::write_scene_database(db, root);
		Array<char> text(ta);
		generate_simplified_json(root, text, false);
		bytes = text.size();
		benchmark::DoNotOptimize(text.begin());
	}
	state.counters["bytes"] = double(bytes);
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
	memory_globals::shutdown();
}

// An output buffer that drops each full block, as a file's buffer hands it on.
class DroppingOutput : public OutputBuffer
{
public:
	DroppingOutput() : _block(bench_floor::BLOCK)
	{
		_start = _cursor = _block.data();
		_capacity = uint32_t(_block.size());
	}
	void flush() override
	{
		_position += _cursor - _start;
		_cursor = _start;
	}

private:
	std::vector<char> _block;
};

void BM_write_scene_text(benchmark::State &state)
{
	memory_globals::init();
	const std::vector<float> values = positions(uint32_t(state.range(0)));
	int64_t bytes = 0;
	for (auto _ : state) {
		TempAllocator<256> ta;
		scene::SceneDatabase db(ta);
		fill(db, values);
		DroppingOutput out;
		scene::write_scene_text(db, out);
		out.flush();
		bytes = out.position();
	}
	state.counters["bytes"] = double(bytes);
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
	memory_globals::shutdown();
}

void BM_print_floats_floor(benchmark::State &state)
{
	bench_floor::Numbers numbers;
	numbers.floats = positions(uint32_t(state.range(0)));
	bench_floor::run(state, numbers, bench_floor::Form::PRINTF_G6);
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(numbers.floats.size()));
}

} // namespace

BENCHMARK(BM_write_scene)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_scene_text)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_print_floats_floor)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
