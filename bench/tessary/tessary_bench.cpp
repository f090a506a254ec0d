// The Tessary exporter against the stand-in host:
//  - whole exports through the plug-in's do_export with its options dialog and progress window (a
//    scripted user presses Export, then Done), at 1k, 10k, 100k and 1M nodes, flat and in chains of
//    400 levels; the same exports without a progress window give the window's share of the time.
//    The figure to watch is the time per node: it should not grow with the scene;
//  - sampling 500 animated nodes over 10 minutes at 30 Hz;
//  - one mesh of a 1000 x 1000 vertex grid (positions, normals, one uv channel, one material),
//    with the fresh memory the export touched against the file's size, against BM_to_chars_floor:
//    every number of the file, faces included, printed in its form ("%.17g") with std::to_chars
//    by the floor every exporter benchmark shares (bench/support/number_floor.h), its bytes checked
//    against a fresh export's before timing.
// Output goes to a scratch file under $TMPDIR (default /tmp).

#include "exporter_plugin.h"
#include "scene_tree/scene_tree_allocator.h"
#include "tessary_exporter.h"

#include "foundation/collection/string_stream.h"
#include "foundation/memory/memory.h"
#include "tessary/standin.h"

#include "../support/fresh_per_file_byte.h"
#include "../support/number_floor.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using namespace gorvane;

namespace {

std::string scratch_file(const char *name)
{
	const char *tmp = getenv("TMPDIR");
	return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

// `count` nodes with a constant transform, in chains of `chain` levels (1: all top-level).
tessary_standin::SceneDescription scene_of(int count, int chain)
{
	tessary_standin::SceneDescription s;
	s.file_path = "C:/bench.tsc";
	for (int i = 0; i < count; ++i) {
		tessary_standin::NodeDescription n;
		n.name = "node_" + std::to_string(i);
		n.parent = chain > 1 && i % chain ? i - 1 : -1;
		tessary_standin::TransformKey k;
		k.position = {{float(i), 0, 1}};
		n.keys.push_back(k);
		s.nodes.push_back(n);
	}
	return s;
}

// The person at the screen: exports with the dialog's defaults and closes the progress window once
// it offers Done. Without a window the export runs alone.
dialogs::User scripted_user(bool window)
{
	dialogs::User user;
	user.fail_modeless = !window;
	user.modal_opened = [](dialogs::Window *w) { dialogs::click(w, 1001); };
	user.idle = []() {
		for (dialogs::Window *w : dialogs::windows()) {
			const dialogs::ControlState *done = dialogs::control(w, 1022);
			if (dialogs::is_visible(w) && done && done->enabled)
				dialogs::click(w, 1022);
		}
	};
	return user;
}

void export_through_plugin(benchmark::State &state, int chain, bool window)
{
	const int count = int(state.range(0));
	standin_host::HostSession session(scene_of(count, chain));
	const std::u16string out = standin_host::host_text(scratch_file("bench_tessary.kvx"));
	const dialogs::User previous = dialogs::set_user(scripted_user(window));
	int refreshes = 0;
	double window_seconds = 0.0, total_seconds = 0.0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		GorvaneExporterPlugIn plugin;
		if (plugin.do_export(out.c_str(), session.export_interface(), session.host(), 0, 0) != 1)
			state.SkipWithError("export failed");
		total_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		for (const dialogs::WindowState &w : dialogs::destroyed_windows()) {
			if (w.resource_id == 103) {
				refreshes += w.messages;
				window_seconds += w.busy_seconds;
			}
		}
		dialogs::reset();
	}
	dialogs::set_user(previous);
	// Messages the progress window handled in one export, and the share of the time it took.
	state.counters["refreshes"] = double(refreshes) / double(state.iterations());
	state.counters["window_share"] = total_seconds > 0 ? window_seconds / total_seconds : 0.0;
	state.counters["s_per_node"] = benchmark::Counter(double(count) * double(state.iterations()),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ExportFlat(benchmark::State &state) { export_through_plugin(state, 1, true); }
void BM_ExportFlatNoWindow(benchmark::State &state) { export_through_plugin(state, 1, false); }
void BM_ExportDeep(benchmark::State &state) { export_through_plugin(state, 400, true); }

// A million nodes take seconds: one iteration is enough there.
void node_counts(benchmark::internal::Benchmark *b)
{
	b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}
void a_million(benchmark::internal::Benchmark *b)
{
	b->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ExportFlat)->Apply(node_counts);
BENCHMARK(BM_ExportFlat)->Apply(a_million);
BENCHMARK(BM_ExportFlatNoWindow)->Apply(node_counts);
BENCHMARK(BM_ExportFlatNoWindow)->Apply(a_million);
BENCHMARK(BM_ExportDeep)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

const int GRID_SIDE = 1000;

// One node carrying a GRID_SIDE x GRID_SIDE vertex grid: a normal and a uv per vertex, two faces per
// cell, one material.
tessary_standin::SceneDescription big_mesh_scene()
{
	tessary_standin::SceneDescription s;
	s.file_path = "C:/bench.tsc";
	tessary_standin::MeshDescription m;
	m.name = "grid";
	tessary_standin::MapChannelDescription uv;
	for (int y = 0; y < GRID_SIDE; ++y) {
		for (int x = 0; x < GRID_SIDE; ++x) {
			m.vertices.push_back(
				{{float(x) * 0.01f, float(y) * 0.01f, float((x * 7 + y * 3) % 11) * 0.001f}});
			m.normals.push_back({{0, 0, 1}});
			uv.vertices.push_back({{float(x) / GRID_SIDE, float(y) / GRID_SIDE, 0}});
		}
	}
	for (int y = 0; y + 1 < GRID_SIDE; ++y) {
		for (int x = 0; x + 1 < GRID_SIDE; ++x) {
			const int a = y * GRID_SIDE + x, b = a + 1, c = a + GRID_SIDE, d = c + 1;
			for (const std::array<int, 3> &corners :
				{std::array<int, 3>{a, b, d}, std::array<int, 3>{a, d, c}}) {
				tessary_standin::FaceDescription f;
				for (int k = 0; k < 3; ++k)
					f.vertices[k] = f.normals[k] = corners[size_t(k)];
				f.material = "stone";
				m.faces.push_back(f);
				uv.faces.push_back(corners);
			}
		}
	}
	m.map_channels.push_back(uv);
	s.meshes.push_back(m);
	tessary_standin::NodeDescription n;
	n.name = "grid";
	n.mesh = 0;
	s.nodes.push_back(n);
	return s;
}

// Exports the big mesh to `path` through the plug-in; false when the export failed.
bool export_big_mesh(standin_host::HostSession &session, const std::string &path)
{
	const std::u16string out = standin_host::host_text(path);
	GorvaneExporterPlugIn plugin;
	const bool ok = plugin.do_export(out.c_str(), session.export_interface(), session.host(), 0, 0) == 1;
	dialogs::reset();
	return ok;
}

void BM_ExportBigMesh(benchmark::State &state)
{
	standin_host::HostSession session(big_mesh_scene());
	const std::string path = scratch_file("bench_tessary_mesh.kvx");
	const dialogs::User previous = dialogs::set_user(scripted_user(false));
	const bench_memory::FreshMemory fresh;
	for (auto _ : state)
		if (!export_big_mesh(session, path))
			state.SkipWithError("export failed");
	bench_memory::count_fresh_per_file_byte(state, fresh, path.c_str());
	dialogs::set_user(previous);
}
BENCHMARK(BM_ExportBigMesh)->Iterations(1)->Unit(benchmark::kMillisecond);

// The numbers of the big mesh's file, floats then ints, each kind in file order: the streams' data
// (positions, normals, and the uvs' first two coordinates) and the node's matrix; each stream's
// channel index, size and stride, the material's faces, the three index lists (positions',
// normals', uvs'), their length and the faces' smoothing groups.
bench_floor::Numbers big_mesh_numbers(const tessary_standin::SceneDescription &s)
{
	const tessary_standin::MeshDescription &m = s.meshes[0];
	const tessary_standin::MapChannelDescription &uv = m.map_channels[0];
	bench_floor::Numbers n;
	for (const auto *list : {&m.vertices, &m.normals})
		for (const auto &v : *list)
			n.floats.insert(n.floats.end(), v.begin(), v.end());
	for (const auto &v : uv.vertices)
		n.floats.insert(n.floats.end(), {v[0], v[1]});
	for (int i = 0; i < 16; ++i)
		n.floats.push_back(i % 5 == 0 ? 1.0f : 0.0f);
	const int32_t vertices = int32_t(m.vertices.size());
	n.ints.insert(n.ints.end(), {0, vertices, 12, 0, vertices, 12, 0, vertices, 8});
	const int32_t faces = int32_t(m.faces.size());
	for (int32_t f = 0; f < faces; ++f)
		n.ints.push_back(f);
	for (const tessary_standin::FaceDescription &f : m.faces)
		n.ints.insert(n.ints.end(), std::begin(f.vertices), std::end(f.vertices));
	for (const tessary_standin::FaceDescription &f : m.faces)
		n.ints.insert(n.ints.end(), std::begin(f.normals), std::end(f.normals));
	for (const std::array<int, 3> &f : uv.faces)
		n.ints.insert(n.ints.end(), f.begin(), f.end());
	n.ints.push_back(3 * faces);
	for (const tessary_standin::FaceDescription &f : m.faces)
		n.ints.push_back(int32_t(f.smoothing));
	return n;
}

// The bytes of a file; -1 when it cannot be read.
long long file_bytes(const std::string &path)
{
	std::FILE *f = std::fopen(path.c_str(), "rb");
	if (!f)
		return -1;
	long long size = -1;
	if (std::fseek(f, 0, SEEK_END) == 0)
		size = std::ftell(f);
	std::fclose(f);
	return size;
}

// The floor: every number of the file in its form ("%.17g") through std::to_chars. Before the
// timed loop its one print is checked against a fresh export: the file adds only names, brackets
// and indents to the numbers, so the two sizes lie within a percent.
void BM_to_chars_floor(benchmark::State &state)
{
	const tessary_standin::SceneDescription s = big_mesh_scene();
	const bench_floor::Numbers numbers = big_mesh_numbers(s);
	long long exported = -1;
	{
		standin_host::HostSession session(s);
		const std::string path = scratch_file("bench_tessary_floor.kvx");
		const dialogs::User previous = dialogs::set_user(scripted_user(false));
		if (export_big_mesh(session, path))
			exported = file_bytes(path);
		dialogs::set_user(previous);
		std::remove(path.c_str());
	}
	std::vector<char> block(bench_floor::BLOCK);
	const long long printed = (long long)bench_floor::print_numbers(numbers, bench_floor::Form::G17, block);
	if (exported < 0) {
		state.SkipWithError("export failed");
		return;
	}
	if (std::llabs(printed - exported) > exported / 100) {
		state.SkipWithError(("the export holds " + std::to_string(exported) + " bytes, the floor prints " +
			std::to_string(printed))
								.c_str());
		return;
	}
	bench_floor::run(state, numbers, bench_floor::Form::G17);
	state.counters["file_MB"] = double(exported) / 1e6;
}
BENCHMARK(BM_to_chars_floor)->Iterations(1)->Unit(benchmark::kMillisecond);

const int SAMPLED_NODES = 500;
const int TEN_MINUTES = 10 * 60 * 30; // frames

tessary_standin::SceneDescription animated_scene()
{
	tessary_standin::SceneDescription s;
	s.start_tick = 0;
	s.end_tick = TEN_MINUTES * s.ticks_per_frame;
	for (int i = 0; i < SAMPLED_NODES; ++i) {
		tessary_standin::NodeDescription n;
		n.name = "node_" + std::to_string(i);
		tessary_standin::TransformKey a, b;
		b.tick = s.end_tick;
		b.position = {{1, 2, 3}};
		b.rotation = {{0, 0, 90}};
		n.keys = {a, b};
		s.nodes.push_back(n);
	}
	return s;
}

// Sampling as the exporter does it: every node through export_node into a fresh database.
void BM_SampleAnimation(benchmark::State &state)
{
	standin_host::HostSession session(animated_scene());
	memory_globals::init();
	AnimationExportSettings settings;
	settings.animate = 1;
	settings.end = 600.0f;
	for (auto _ : state) {
		Allocator &a = memory_globals::default_allocator();
		StringStream log(a);
		DynamicString window(a);
		GorvaneExporterPlugIn plugin;
		plugin._log = &log;
		plugin._window_text = &window;
		SceneTreeAllocator tree(a);
		scene_tree_sdk::SceneDatabase db(&tree);
		scene_tree_sdk::NameIndex<scene_tree_sdk::Node> index(&tree);
		HashSet<DynamicString> in_progress(a);
		TessaryExporter exporter(plugin, a, &plugin._options, session.export_interface(), session.host());
		exporter._node_index = &index;
		exporter._in_progress = &in_progress;
		DynamicString none(a);
		FerrixScene *scene = get_ferrix_interface();
		for (int i = 0; i < scene->top_level_node_count(); ++i)
			exporter.export_node(db, none, scene->top_level_node(i), settings);
		benchmark::DoNotOptimize(db.animation_takes[0].animations.size());
		plugin._log = nullptr;
		plugin._window_text = nullptr;
	}
	memory_globals::shutdown();
	state.counters["samples"] = double(SAMPLED_NODES) * (TEN_MINUTES + 1);
}
BENCHMARK(BM_SampleAnimation)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
