// The Corwind 2013 exporter in-process on stand-in scenes:
//  - BM_export_big_mesh: a 1M-vertex grid (positions, normals, one uv set, three index lists, one
//    material) exported by kvx_export (temporary allocator) to a file; _translator: the same through
//    the file translator (default allocator). Each runs once per process, as the other lines' rows
//    do, with the fresh memory it touched against the file's size (fresh_per_file_byte; the goal is
//    at most 1 for both).
//  - BM_read_big_mesh: that file parsed and read into a scene database by the line's reader.
//  - BM_printf_floor: every number of the file (the count checked against a fresh export) printed
//    with "%g", what no writer of this form that prints through the C library can beat; BM_to_chars_floor: the same with std::to_chars (six
//    significant digits), the floor of any writer of this form. Both through the floor every
//    exporter benchmark shares (bench/support/number_floor.h).
//  - BM_export_nodes/N: N transforms, wide (all under one parent) or deep (a chain, bounded by the
//    file's depth); time_per_node should stay flat as N grows.
//  - BM_export_huge_polygon/N: one polygon of N distinct vertices exported by kvx_export; finding
//    its triangles' corners in its vertex list is linear, so time_per_vertex stays flat from 100k to
//    1M vertices.
//  - BM_export_small_meshes/N: N meshes of one quad each exported by kvx_export (time_per_mesh): the
//    cost a mesh pays whatever its size.

#include "corwind_exporter.h"
#include "plugin_registration.h"

#include "corwind/standin.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory_globals.h"
#include "kvx_scene/read_scene_database.h"

#include "../support/fresh_per_file_byte.h"
#include "../support/number_floor.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace corwind_standin;

namespace {

std::string output_path() { return "/tmp/bench_corwind_2013_" + std::to_string(getpid()) + ".kvx"; }

// The plug-in loaded into the stand-in host (as a 2013 host) for the benchmark's duration.
struct LoadedPlugin
{
	LoadedPlugin()
	{
		reset();
		host().types = type_ids_for_api_version(GV_CORWIND_API_VERSION);
		char folder[] = "/tmp/bench_corwind_2013_XXXXXX";
		_folder = mkdtemp(folder);
		std::FILE *f = std::fopen((_folder + "/kvx_exporter_options.vrl").c_str(), "w");
		if (f)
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

const unsigned BIG_MESH_VERTICES = 1000000;

void big_mesh_scene()
{
	host().scene = Scene();
	build_grid(host().scene, "grid", BIG_MESH_VERTICES);
}

std::string read_file(const std::string &path)
{
	std::string text;
	std::FILE *f = std::fopen(path.c_str(), "rb");
	if (!f)
		return text;
	char buffer[65536];
	size_t n;
	while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
		text.append(buffer, n);
	std::fclose(f);
	return text;
}

void BM_export_big_mesh(benchmark::State &state)
{
	LoadedPlugin plugin;
	big_mesh_scene();
	const std::string command = "kvx_export -f " + output_path();
	const bench_memory::FreshMemory fresh;
	for (auto _ : state) {
		host().messages.clear();
		if (!run_command(command).ok())
			state.SkipWithError("export failed");
	}
	bench_memory::count_fresh_per_file_byte(state, fresh, output_path().c_str());
}

void BM_export_big_mesh_translator(benchmark::State &state)
{
	LoadedPlugin plugin;
	big_mesh_scene();
	const bench_memory::FreshMemory fresh;
	for (auto _ : state) {
		host().messages.clear();
		if (!run_translator_writer("LumbrikIntermediate", output_path(), "", 5).ok())
			state.SkipWithError("export failed");
	}
	bench_memory::count_fresh_per_file_byte(state, fresh, output_path().c_str());
}

void BM_read_big_mesh(benchmark::State &state)
{
	LoadedPlugin plugin;
	big_mesh_scene();
	if (!run_command("kvx_export -f " + output_path()).ok()) {
		state.SkipWithError("export failed");
		return;
	}
	const std::string text = read_file(output_path());
	gorvane::Allocator &a = *gorvane::memory_globals::default_allocator();
	for (auto _ : state) {
		gorvane::DynamicConfigValue root(a);
		gorvane::parse_simplified_json(text.data(), uint32_t(text.size()), root);
		gorvane::SceneDatabase db(a);
		gorvane::read_scene_database(db, root);
		benchmark::DoNotOptimize(db.geometries.size());
	}
}

// The numbers of the big mesh's file, floats and then ints, each kind in file order: the streams'
// data (positions, normals, uvs) and the node's matrix; the index lists' size, the three index
// lists (one per stream), the material's triangle list, and each stream's channel index, size and
// stride.
bench_floor::Numbers big_mesh_numbers()
{
	reset();
	build_grid(host().scene, "grid", BIG_MESH_VERTICES);
	const MeshData &m = *host().scene.find("gridShape")->mesh;
	bench_floor::Numbers n;
	for (const CorwindPoint &p : m.points)
		n.floats.insert(n.floats.end(), {float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f});
	for (const CorwindFloatVector &v : m.normals)
		n.floats.insert(n.floats.end(), {v.x, v.y, v.z});
	for (const UvSet &uv : m.uv_sets)
		for (size_t i = 0; i < uv.u.size(); ++i)
			n.floats.insert(n.floats.end(), {uv.u[i], uv.v[i]});
	for (int i = 0; i < 16; ++i)
		n.floats.push_back(i % 5 == 0 ? 1.0f : 0.0f);
	int32_t triangles = 0;
	for (const Polygon &p : m.polygons)
		triangles += int32_t(p.triangles.size());
	n.ints.push_back(3 * triangles);
	for (int list = 0; list < 3; ++list)
		for (const Polygon &p : m.polygons)
			for (const auto &t : p.triangles)
				for (int c : t)
					n.ints.push_back(p.vertices[size_t(c)]);
	for (int32_t t = 0; t < triangles; ++t)
		n.ints.push_back(t);
	const int32_t vertices = int32_t(m.points.size());
	n.ints.insert(n.ints.end(), {0, vertices, 12, 0, vertices, 12, 0, vertices, 8});
	reset();
	return n;
}

// The numbers a file of this form holds: the tokens outside quoted texts and comments that start
// with a digit or a minus sign. -1 when the file cannot be read.
long long numbers_in_file(const std::string &path)
{
	std::FILE *f = std::fopen(path.c_str(), "rb");
	if (!f)
		return -1;
	long long count = 0;
	enum
	{
		BETWEEN,
		WORD,
		QUOTED,
		ESCAPED,
		SLASH,
		COMMENT
	} state = BETWEEN;
	char buffer[65536];
	size_t n;
	while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
		for (size_t i = 0; i < n; ++i) {
			const char c = buffer[i];
			const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
			switch (state) {
			case BETWEEN:
			case WORD:
				if (c == '"')
					state = QUOTED;
				else if (c == '/' && state == BETWEEN)
					state = SLASH;
				else if (blank || c == '[' || c == ']' || c == '{' || c == '}' || c == '=' || c == ',')
					state = BETWEEN;
				else if (state == BETWEEN) {
					count += (c >= '0' && c <= '9') || c == '-';
					state = WORD;
				}
				break;
			case QUOTED: state = c == '\\' ? ESCAPED : c == '"' ? BETWEEN : QUOTED; break;
			case ESCAPED: state = QUOTED; break;
			case SLASH: state = c == '/' ? COMMENT : BETWEEN; break;
			case COMMENT: state = c == '\n' ? BETWEEN : COMMENT; break;
			}
		}
	std::fclose(f);
	return count;
}

// The numbers of a fresh export of the big mesh, counted once for both floors; -1 when it failed.
long long numbers_in_big_mesh_file()
{
	static const long long count = [] {
		long long in_file = -1;
		LoadedPlugin plugin;
		big_mesh_scene();
		if (plugin._ok && run_command("kvx_export -f " + output_path()).ok())
			in_file = numbers_in_file(output_path());
		return in_file;
	}();
	return count;
}

// A floor prints every number of the file: checked, before the timed loop, against the export.
void run_floor(benchmark::State &state, bench_floor::Form form)
{
	const long long in_file = numbers_in_big_mesh_file();
	const bench_floor::Numbers numbers = big_mesh_numbers();
	const long long printed = (long long)(numbers.floats.size() + numbers.ints.size());
	if (in_file != printed) {
		state.SkipWithError(in_file < 0 ? "export failed"
										: ("the file holds " + std::to_string(in_file) +
											  " numbers, the floor prints " + std::to_string(printed))
											  .c_str());
		return;
	}
	bench_floor::run(state, numbers, form);
	state.counters["file_numbers"] = double(in_file);
}

void BM_printf_floor(benchmark::State &state) { run_floor(state, bench_floor::Form::PRINTF_G6); }

void BM_to_chars_floor(benchmark::State &state) { run_floor(state, bench_floor::Form::G6); }

void BM_export_nodes(benchmark::State &state)
{
	LoadedPlugin plugin;
	host().scene = Scene();
	const bool deep = state.range(1) != 0;
	Node *parent = host().scene.add("n0", NodeKind::Transform);
	for (long i = 1; i < state.range(0); ++i) {
		Node *n = host().scene.add("n" + std::to_string(i), NodeKind::Transform, parent);
		if (deep)
			parent = n;
	}
	const std::string command = "kvx_export -f " + output_path();
	for (auto _ : state) {
		host().messages.clear();
		if (!run_command(command).ok())
			state.SkipWithError("export failed");
	}
	state.counters["time_per_node"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void export_by_command(benchmark::State &state)
{
	const std::string command = "kvx_export -f " + output_path();
	for (auto _ : state) {
		host().messages.clear();
		if (!run_command(command).ok())
			state.SkipWithError("export failed");
	}
}

void BM_export_huge_polygon(benchmark::State &state)
{
	LoadedPlugin plugin;
	host().scene = Scene();
	build_polygon(host().scene, "polygon", unsigned(state.range(0)));
	export_by_command(state);
	state.counters["time_per_vertex"] =
		benchmark::Counter(double(state.range(0)) * double(state.iterations()),
			benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_export_small_meshes(benchmark::State &state)
{
	LoadedPlugin plugin;
	host().scene = Scene();
	for (long i = 0; i < state.range(0); ++i)
		build_grid(host().scene, "quad" + std::to_string(i), 4);
	export_by_command(state);
	state.counters["time_per_mesh"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_export_big_mesh)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_export_big_mesh_translator)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_read_big_mesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_printf_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_chars_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export_nodes)
	->Args({1000, 0})
	->Args({10000, 0})
	->Args({100000, 0})
	->Args({1000000, 0})
	->Args({100, 1})
	->Args({gorvane::CorwindExporter::MAX_NODE_DEPTH, 1})
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export_huge_polygon)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_export_small_meshes)->Arg(5000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
