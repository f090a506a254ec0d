// The Corwind exporter of the 2020 line in-process on stand-in scenes, the same scenes as the 2018
// line's corwind_export_bench_2018 (one program cannot hold both foundations, so compare the two
// programs' times):
//  - BM_export_skinned_meshes/N: N skinned strips exported by kvx_export to a file; the counter
//    time_per_mesh shows how the cost per mesh grows with N.
//  - BM_export_nodes/N: N transforms, ten below each of N/10 groups, exported by kvx_export; the
//    counter time_per_node should stay flat from 1k to 1M nodes.
//  - BM_export_hidden_chain/N/animated: a chain of N hidden transforms with a visible leaf at
//    every level, static or sampled over a second; time_per_node should stay flat in N.
//  - BM_export_big_mesh: a 1M-vertex grid (positions, normals, one uv set, three index streams,
//    one material) exported to a file, with the fresh memory it touched against the file's size,
//    and BM_to_chars_floor, the file's numbers printed in its own form ("%g", six significant
//    digits) by the floor every exporter benchmark shares (bench/support/number_floor.h).
//  - BM_export_huge_polygon/N: one polygon of N distinct vertices exported by kvx_export; finding
//    its triangles' corners in its vertex list is linear, so time_per_vertex stays flat from 100k to
//    1M vertices.

#include "plugin_registration.h"

#include "../support/fresh_per_file_byte.h"
#include "../support/number_floor.h"

#include "corwind/standin.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace corwind_standin;

namespace {

std::string output_path() { return "/tmp/bench_corwind_2020_" + std::to_string(getpid()) + ".kvx"; }

// The plug-in loaded into the stand-in host for the benchmark's duration.
struct LoadedPlugin
{
	LoadedPlugin()
	{
		reset();
		host().types = type_ids_for_api_version(GV_CORWIND_API_VERSION);
		_plugin = plugin_object("/tmp/kvx_exporter.so");
		_ok = gorvane::initialize_plugin(_plugin).ok();
	}
	~LoadedPlugin()
	{
		gorvane::uninitialize_plugin(_plugin);
		std::remove(output_path().c_str());
		reset();
	}

	CorwindObject _plugin;
	bool _ok;
};

void export_scene(benchmark::State &state)
{
	const std::string command = "kvx_export -f " + output_path();
	for (auto _ : state) {
		host().messages.clear();
		if (!run_command(command).ok())
			state.SkipWithError("export failed");
	}
}

void BM_export_skinned_meshes(benchmark::State &state)
{
	LoadedPlugin plugin;
	for (unsigned i = 0; i < unsigned(state.range(0)); ++i)
		build_skinned_strip(host().scene, "strip" + std::to_string(i), 4);
	export_scene(state);
	state.counters["time_per_mesh"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_export_nodes(benchmark::State &state)
{
	LoadedPlugin plugin;
	const unsigned groups = unsigned(state.range(0)) / 10;
	for (unsigned g = 0; g < groups; ++g) {
		Node *group = host().scene.add("g" + std::to_string(g), NodeKind::Transform);
		for (unsigned i = 0; i < 9; ++i)
			host().scene.add("n" + std::to_string(g) + "_" + std::to_string(i), NodeKind::Transform, group);
	}
	export_scene(state);
	state.counters["time_per_node"] = benchmark::Counter(double(groups) * 10 * double(state.iterations()),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A chain of N hidden transforms with a visible leaf below each level, all exported under the
// top; state.range(1) samples a second of playback (31 samples a node). time_per_node should stay
// flat as N grows: each leaf folds the chain above it from its parent's fold.
void BM_export_hidden_chain(benchmark::State &state)
{
	LoadedPlugin plugin;
	const unsigned length = unsigned(state.range(0));
	if (state.range(1)) {
		host().scene.max_time = 1.0;
		host().scene.end_time = 1.0;
	}
	Node *above = nullptr;
	for (unsigned i = 0; i < length; ++i) {
		Node *hidden = host().scene.add("h" + std::to_string(i), NodeKind::Transform, above);
		hidden->visible = false;
		host().scene.add("leaf" + std::to_string(i), NodeKind::Transform, hidden);
		above = hidden;
	}
	export_scene(state);
	state.counters["time_per_node"] = benchmark::Counter(double(length) * double(state.iterations()),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const unsigned BIG_MESH_VERTICES = 1000000;

void BM_export_big_mesh(benchmark::State &state)
{
	LoadedPlugin plugin;
	build_grid(host().scene, "grid", BIG_MESH_VERTICES);
	const bench_memory::FreshMemory fresh;
	export_scene(state);
	bench_memory::count_fresh_per_file_byte(state, fresh, output_path().c_str());
}

void BM_export_huge_polygon(benchmark::State &state)
{
	LoadedPlugin plugin;
	build_polygon(host().scene, "polygon", unsigned(state.range(0)));
	export_scene(state);
	state.counters["time_per_vertex"] =
		benchmark::Counter(double(state.range(0)) * double(state.iterations()),
			benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The numbers of the big mesh's file, in file order: positions (scaled), normals, uvs, the three
// index lists and the material's triangles.
bench_floor::Numbers big_mesh_numbers()
{
	reset();
	build_grid(host().scene, "grid", BIG_MESH_VERTICES);
	const MeshData &m = *host().scene.find("gridShape")->mesh;
	const float scale = 0.01f;
	bench_floor::Numbers n;
	for (const CorwindPoint &p : m.points)
		n.floats.insert(n.floats.end(), {float(p.x) * scale, float(p.y) * scale, float(p.z) * scale});
	for (const CorwindFloatVector &v : m.normals)
		n.floats.insert(n.floats.end(), {v.x, v.y, v.z});
	for (size_t i = 0; i < m.uv_sets[0].u.size(); ++i)
		n.floats.insert(n.floats.end(), {m.uv_sets[0].u[i], m.uv_sets[0].v[i]});
	int32_t triangle = 0;
	for (int stream = 0; stream < 3; ++stream)
		for (const Polygon &p : m.polygons)
			for (const auto &t : p.triangles)
				for (int c : t)
					n.ints.push_back(int32_t(p.vertices[size_t(c)]));
	for (const Polygon &p : m.polygons)
		for (size_t t = 0; t < p.triangles.size(); ++t)
			n.ints.push_back(triangle++);
	reset();
	return n;
}

// The floor: the file's numbers in its form ("%g", six significant digits) through std::to_chars.
void BM_to_chars_floor(benchmark::State &state)
{
	bench_floor::run(state, big_mesh_numbers(), bench_floor::Form::G6);
}

} // namespace

BENCHMARK(BM_export_skinned_meshes)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export_nodes)
	->Arg(1000)
	->Arg(100000)
	->Arg(1000000)
	->Unit(benchmark::kMillisecond)
	->Iterations(1);
BENCHMARK(BM_export_hidden_chain)
	->ArgsProduct({{1000, 3000, 6000, 12000}, {0, 1}})
	->Unit(benchmark::kMillisecond)
	->Iterations(1);
BENCHMARK(BM_export_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_export_huge_polygon)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_to_chars_floor)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
