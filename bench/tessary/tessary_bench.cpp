// The Tessary exporter core against the stand-in host (no dialogs, no progress window):
//  - whole exports (scene walk, scene tree, SJSON text, file) of 1k, 10k and 50k nodes, flat (all
//    top-level) and deep (chains of 1000 nodes; a single 50k chain would write 1.25 GB of indentation);
//    the figure to watch is the time per node;
//  - sampling 500 animated nodes over 10 minutes at 30 Hz, against the same sampling into storage
//    sized once up front.
// Output goes to a scratch file under $TMPDIR (default /tmp).

#include "exporter_plugin.h"
#include "scene_tree/scene_tree_allocator.h"
#include "tessary_exporter.h"

#include "foundation/collection/string_stream.h"
#include "foundation/memory/memory.h"
#include "tessary/standin.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace gorvane;

namespace {

std::string scratch_file(const char *name)
{
	const char *tmp = getenv("TMPDIR");
	return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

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

// The export object's state without its dialogs.
struct Export
{
	explicit Export(Allocator &a) : log(a), window(a)
	{
		plugin._log = &log;
		plugin._window_text = &window;
	}
	~Export()
	{
		plugin._log = nullptr;
		plugin._window_text = nullptr;
	}
	StringStream log;
	DynamicString window;
	GorvaneExporterPlugIn plugin;
};

void export_nodes(benchmark::State &state, int chain)
{
	const int count = int(state.range(0));
	standin_host::HostSession session(scene_of(count, chain));
	const std::u16string out = standin_host::host_text(scratch_file("bench_tessary.kvx"));
	memory_globals::init();
	for (auto _ : state) {
		Allocator &a = memory_globals::default_allocator();
		Export e(a);
		e.plugin._options.file_name = out.c_str();
		TessaryExporter exporter(e.plugin, a, &e.plugin._options, session.export_interface(), session.host());
		if (!exporter.export_scene())
			state.SkipWithError("export failed");
	}
	memory_globals::shutdown();
	state.counters["s_per_node"] = benchmark::Counter(double(count) * double(state.iterations()),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ExportFlat(benchmark::State &state) { export_nodes(state, 1); }
void BM_ExportDeep(benchmark::State &state) { export_nodes(state, 1000); }
BENCHMARK(BM_ExportFlat)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportDeep)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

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

AnimationExportSettings ten_minutes()
{
	AnimationExportSettings settings;
	settings.animate = 1;
	settings.start = 0.0f;
	settings.end = 600.0f;
	return settings;
}

// Sampling as the exporter does it: every node through export_node into a fresh database.
void BM_SampleAnimation(benchmark::State &state)
{
	standin_host::HostSession session(animated_scene());
	memory_globals::init();
	const AnimationExportSettings settings = ten_minutes();
	for (auto _ : state) {
		Allocator &a = memory_globals::default_allocator();
		Export e(a);
		SceneTreeAllocator tree(a);
		scene_tree_sdk::SceneDatabase db(&tree);
		scene_tree_sdk::NameIndex<scene_tree_sdk::Node> index(&tree);
		HashSet<DynamicString> in_progress(a);
		TessaryExporter exporter(e.plugin, a, &e.plugin._options, session.export_interface(), session.host());
		exporter._node_index = &index;
		exporter._in_progress = &in_progress;
		DynamicString none(a);
		FerrixScene *scene = get_ferrix_interface();
		for (int i = 0; i < scene->top_level_node_count(); ++i)
			exporter.export_node(db, none, scene->top_level_node(i), settings);
		benchmark::DoNotOptimize(db.animation_takes[0].animations.size());
	}
	memory_globals::shutdown();
	state.counters["samples"] = double(SAMPLED_NODES) * (TEN_MINUTES + 1);
}
BENCHMARK(BM_SampleAnimation)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same samples into vectors sized once for the whole range: the floor for the growth cost.
void BM_SampleAnimationPresized(benchmark::State &state)
{
	standin_host::HostSession session(animated_scene());
	memory_globals::init();
	const AnimationExportSettings settings = ten_minutes();
	for (auto _ : state) {
		Allocator &a = memory_globals::default_allocator();
		Export e(a);
		SceneTreeAllocator tree(a);
		TessaryExporter exporter(e.plugin, a, &e.plugin._options, session.export_interface(), session.host());
		FerrixScene *scene = get_ferrix_interface();
		const double dt = 1.0 / settings.rate;
		const uint32_t samples = TEN_MINUTES + 1;
		for (int i = 0; i < scene->top_level_node_count(); ++i) {
			FerrixNode *node = scene->top_level_node(i);
			scene_tree_sdk::Animation animation(&tree);
			animation.times.reserve(samples);
			animation.stream.data.reserve(uint64_t(samples) * 64);
			const Matrix4x4 local = exporter.local_transform(node, 1.0f);
			bool animated = false;
			for (double t = settings.start; t - dt * 0.5 < settings.end; t += dt) {
				const Matrix4x4 m = exporter.local_transform(node, 1.0f, seconds_to_ticks(t));
				animated = animated || m != local;
				animation.times.push_back(float(t - settings.start));
				scene_tree_sdk::append_bytes(animation.stream.data, m.v);
				++animation.stream.size;
			}
			benchmark::DoNotOptimize(animated);
		}
	}
	memory_globals::shutdown();
}
BENCHMARK(BM_SampleAnimationPresized)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
