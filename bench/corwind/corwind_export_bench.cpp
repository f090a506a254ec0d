// The Corwind 2018 exporter in-process on stand-in scenes:
//  - BM_export_skinned_meshes/N: N skinned strips exported by kvx_export to a file; the counter
//    time_per_mesh should stay flat from 100 to 1000 meshes.
//  - BM_skin_lookup_map/N against BM_skin_lookup_walk/N: finding every mesh's skin cluster through
//    the shape -> cluster map built once, and by walking every cluster's connections per mesh.
//  - BM_export_big_mesh: a 1M-vertex grid (positions, normals, one uv set, three index streams,
//    one material) exported to a file (with the fresh memory it touched against the file's size),
//    against BM_to_chars_floor, the same numbers printed with std::to_chars ("%.17g" form) by the
//    floor every exporter benchmark shares (bench/support/number_floor.h); by the command (temporary allocator) and by the
//    translator (default allocator), and BM_walk_big_mesh, the host walk alone into the database
//    (with its fresh memory).
//  - BM_export_huge_polygon/N: one polygon of N distinct vertices exported by kvx_export; finding
//    its triangles' corners in its vertex list is linear, so time_per_vertex stays flat from 100k to
//    1M vertices.

#include "corwind_exporter.h"
#include "plugin_registration.h"
#include "scene_tree/scene_tree_allocator.h"

#include "foundation/memory/memory.h"

#include "corwind/standin.h"
#include "foundation/memory/temp_allocator.h"

#include "../support/fresh_per_file_byte.h"
#include "../support/number_floor.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace corwind_standin;

namespace {

std::string output_path() { return "/tmp/bench_corwind_" + std::to_string(getpid()) + ".kvx"; }

// The plug-in loaded into the stand-in host for the benchmark's duration.
struct LoadedPlugin
{
	LoadedPlugin()
	{
		reset();
		char folder[] = "/tmp/bench_corwind_XXXXXX";
		_folder = mkdtemp(folder);
		std::FILE *f = std::fopen((_folder + "/kvx_exporter_options.vrl").c_str(), "w");
		std::fclose(f);
		setenv("CORWIND_SCRIPT_PATH", _folder.c_str(), 1);
		_plugin = plugin_object(_folder + "/kvx_exporter.so");
		_ok = gorvane::initialize_plugin(_plugin).ok();
	}
	~LoadedPlugin()
	{
		gorvane::uninitialize_plugin(_plugin);
		std::remove((_folder + "/kvx_exporter_options.vrl").c_str());
		rmdir(_folder.c_str());
		std::remove(output_path().c_str());
		reset();
	}

	std::string _folder;
	CorwindObject _plugin;
	bool _ok;
};

void build_strips(unsigned count)
{
	host().scene = Scene();
	for (unsigned i = 0; i < count; ++i)
		build_skinned_strip(host().scene, "strip" + std::to_string(i), 4);
}

void BM_export_skinned_meshes(benchmark::State &state)
{
	LoadedPlugin plugin;
	build_strips(unsigned(state.range(0)));
	std::string command = "kvx_export -f " + output_path();
	for (auto _ : state) {
		host().messages.clear();
		if (!run_command(command).ok())
			state.SkipWithError("export failed");
	}
	state.counters["time_per_mesh"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<CorwindDagPath> mesh_paths()
{
	std::vector<CorwindDagPath> paths;
	for (CorwindDagIterator it(CorwindDagIterator::kDepthFirst, 110); !it.is_done(); it.next()) {
		CorwindDagPath p;
		it.get_path(p);
		if (p.has_type(296))
			paths.push_back(p);
	}
	return paths;
}

void BM_skin_lookup_map(benchmark::State &state)
{
	LoadedPlugin plugin;
	build_strips(unsigned(state.range(0)));
	std::vector<CorwindDagPath> paths = mesh_paths();
	for (auto _ : state) {
		gorvane::TempAllocator<1024> allocator;
		gorvane::StringStream log(allocator);
		gorvane::ExportSettings settings;
		gorvane::CorwindExporter exporter(allocator, log, settings);
		for (const CorwindDagPath &p : paths) {
			CorwindObject cluster, input;
			benchmark::DoNotOptimize(exporter.find_skin_cluster(p, cluster, input));
		}
	}
}

// Every cluster's connections for every mesh, first match wins.
bool find_by_walking(const CorwindDagPath &path, CorwindObject &cluster, CorwindObject &input)
{
	CorwindObject mesh = CorwindMeshFn(path).object();
	for (CorwindDependNodeIterator it(681); !it.is_done(); it.next()) {
		CorwindGeometryFilterFn filter(it.this_node());
		for (unsigned i = 0, n = filter.num_output_connections(); i < n; ++i) {
			unsigned index = filter.index_for_output_connection(i);
			if (filter.output_shape_at_index(index) == mesh) {
				cluster = it.this_node();
				input = filter.input_shape_at_index(index);
				return true;
			}
		}
	}
	return false;
}

void BM_skin_lookup_walk(benchmark::State &state)
{
	LoadedPlugin plugin;
	build_strips(unsigned(state.range(0)));
	std::vector<CorwindDagPath> paths = mesh_paths();
	for (auto _ : state)
		for (const CorwindDagPath &p : paths) {
			CorwindObject cluster, input;
			benchmark::DoNotOptimize(find_by_walking(p, cluster, input));
		}
}

const unsigned BIG_MESH_VERTICES = 1000000;

void BM_export_big_mesh(benchmark::State &state)
{
	LoadedPlugin plugin;
	host().scene = Scene();
	build_grid(host().scene, "grid", BIG_MESH_VERTICES);
	std::string command = "kvx_export -f " + output_path();
	const bench_memory::FreshMemory fresh;
	for (auto _ : state) {
		host().messages.clear();
		if (!run_command(command).ok())
			state.SkipWithError("export failed");
	}
	bench_memory::count_fresh_per_file_byte(state, fresh, output_path().c_str());
}

void BM_export_huge_polygon(benchmark::State &state)
{
	LoadedPlugin plugin;
	host().scene = Scene();
	build_polygon(host().scene, "polygon", unsigned(state.range(0)));
	const std::string command = "kvx_export -f " + output_path();
	for (auto _ : state) {
		host().messages.clear();
		if (!run_command(command).ok())
			state.SkipWithError("export failed");
	}
	state.counters["time_per_vertex"] =
		benchmark::Counter(double(state.range(0)) * double(state.iterations()),
			benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The host walk alone: the big mesh into a scene database, nothing written.
void BM_walk_big_mesh(benchmark::State &state)
{
	LoadedPlugin plugin;
	host().scene = Scene();
	build_grid(host().scene, "grid", BIG_MESH_VERTICES);
	CorwindDagPath path;
	CorwindDagPath::get_a_path_to(object_of(host().scene.find("grid")), path);
	const bench_memory::FreshMemory fresh;
	for (auto _ : state) {
		gorvane::Allocator &allocator = gorvane::memory_globals::default_allocator();
		gorvane::StringStream log(allocator);
		gorvane::ExportSettings settings;
		gorvane::CorwindExporter exporter(allocator, log, settings);
		gorvane::SceneTreeAllocator tree_allocator(allocator);
		scene_tree_sdk::SceneDatabase db(&tree_allocator);
		if (!exporter.export_mesh(db, "grid", path))
			state.SkipWithError("export failed");
	}
	state.counters["fresh_MB"] = double(fresh.bytes()) / double(state.iterations()) / 1e6;
}

// The same export through the file translator, whose export allocator is the default allocator.
void BM_export_big_mesh_translator(benchmark::State &state)
{
	LoadedPlugin plugin;
	host().scene = Scene();
	build_grid(host().scene, "grid", BIG_MESH_VERTICES);
	for (auto _ : state) {
		host().messages.clear();
		if (!run_translator_writer("GorvaneIntermediate", output_path(), "", 5).ok())
			state.SkipWithError("export failed");
	}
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

// The floor: the file's numbers in its form ("%.17g") through std::to_chars.
void BM_to_chars_floor(benchmark::State &state)
{
	bench_floor::run(state, big_mesh_numbers(), bench_floor::Form::G17);
}

} // namespace

BENCHMARK(BM_export_skinned_meshes)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_skin_lookup_map)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_skin_lookup_walk)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_walk_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_export_huge_polygon)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_export_big_mesh_translator)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_to_chars_floor)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
