// The 2020 scene writer on one POSITION stream of N vertices: the database turned into the key
// tree and the tree into text, on the export's kind of temporary allocator. The floor is printing
// the same floats with "%g" into one buffer, which every form of the file has to do.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/config/sjson_writer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "scene_model/scene_writer.h"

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

void BM_print_floats_floor(benchmark::State &state)
{
	const std::vector<float> values = positions(uint32_t(state.range(0)));
	std::vector<char> text(values.size() * 16 + 16);
	for (auto _ : state) {
		char *p = text.data();
		for (float v : values) {
			*p++ = ' ';
			p += std::snprintf(p, 16, "%g", double(v));
		}
		benchmark::DoNotOptimize(p);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
}

} // namespace

BENCHMARK(BM_write_scene)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_print_floats_floor)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
