// 10,000 loads and unloads of each plug-in built here, in a process without a copy of the lock's
// code (as the host stand-ins), beside its host's stand-in library. Counters: what the process held
// more after them than after the first load: keys of thread-specific data, mappings and their bytes.
// All 0 is the goal.

#include "footprint.h"
#include "plugin_reload.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using recursive_lock_test::PluginToReload;

constexpr PluginToReload PLUGINS[] = {
#include "plugins_to_reload.inc"
};

constexpr int LOADS = 10000;

void load_and_unload(benchmark::State &state, const PluginToReload &plugin)
{
	std::string error;
	if (!recursive_lock_test::keep_host_loaded(plugin, error) ||
		!recursive_lock_test::load_and_unload(plugin, error)) {
		state.SkipWithError(error.c_str());
		return;
	}
	const recursive_lock_test::Footprint before = recursive_lock_test::footprint_now();
	for (auto _ : state)
		if (!recursive_lock_test::load_and_unload(plugin, error)) {
			state.SkipWithError(error.c_str());
			return;
		}
	const recursive_lock_test::Footprint after = recursive_lock_test::footprint_now();
	state.counters["keys_more"] = double(after.lowest_free_key) - double(before.lowest_free_key);
	state.counters["mappings_more"] = double(after.mappings) - double(before.mappings);
	state.counters["bytes_more"] = double(after.mapped_bytes) - double(before.mapped_bytes);
}

[[maybe_unused]] const bool registered = [] {
	for (const PluginToReload &plugin : PLUGINS)
		benchmark::RegisterBenchmark((std::string("load_and_unload/") + plugin.name).c_str(),
			[&plugin](benchmark::State &state) { load_and_unload(state, plugin); })
			->Iterations(LOADS)
			->Unit(benchmark::kMicrosecond);
	return true;
}();

} // namespace

BENCHMARK_MAIN();
