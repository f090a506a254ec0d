// How the Tessary exporter's time per node grows with a flat scene: whole exports through the
// plug-in (options dialog answered, no progress window) at 100k nodes, the peer, and at 1M nodes.
// The figure to watch is s_per_node of 1M over that of 100k, which should stay near 1: nothing the
// export does per node may depend on how many nodes (or heap blocks) came before it.
// The scene is built in the host stand-in before the timed loop: only the exports are timed.
// Output goes to a scratch file under $TMPDIR (default /tmp).

#include "exporter_plugin.h"
#include "tessary/standin.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace {

std::string scratch_file(const char *name)
{
	const char *tmp = getenv("TMPDIR");
	return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

// `count` top-level nodes with a constant transform each.
tessary_standin::SceneDescription flat_scene(int count)
{
	tessary_standin::SceneDescription s;
	s.file_path = "C:/bench.tsc";
	s.nodes.reserve(size_t(count));
	for (int i = 0; i < count; ++i) {
		tessary_standin::NodeDescription n;
		n.name = "node_" + std::to_string(i);
		tessary_standin::TransformKey k;
		k.position = {{float(i), 0, 1}};
		n.keys.push_back(k);
		s.nodes.push_back(std::move(n));
	}
	return s;
}

void BM_ExportFlatPerNode(benchmark::State &state)
{
	const int count = int(state.range(0));
	standin_host::HostSession session(flat_scene(count));
	const std::u16string out = standin_host::host_text(scratch_file("bench_tessary_flat_growth.kvx"));
	dialogs::User user;
	user.fail_modeless = true;
	user.modal_opened = [](dialogs::Window *w) { dialogs::click(w, 1001); };
	const dialogs::User previous = dialogs::set_user(user);
	for (auto _ : state) {
		gorvane::GorvaneExporterPlugIn plugin;
		if (plugin.do_export(out.c_str(), session.export_interface(), session.host(), 0, 0) != 1)
			state.SkipWithError("export failed");
		dialogs::reset();
	}
	dialogs::set_user(previous);
	state.counters["s_per_node"] = benchmark::Counter(double(count) * double(state.iterations()),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportFlatPerNode)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportFlatPerNode)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
