// A host that has no copy of the lock's code loads a plug-in and unloads it, again and again: each
// load's copy keeps nothing outside its object, so the process takes no more keys of thread-specific
// data, mappings or memory. Every plug-in built here, beside its host's stand-in library.

#include "footprint.h"
#include "plugin_reload.h"

#include "test_support/sanitized_build.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace recursive_lock_test {
// Named in the tests' output by its name.
void PrintTo(const PluginToReload &plugin, std::ostream *out) { *out << plugin.name; }
} // namespace recursive_lock_test

namespace {

using recursive_lock_test::PluginToReload;

constexpr PluginToReload PLUGINS[] = {
#include "plugins_to_reload.inc"
};

// Loads after the first: a key, a mapping or memory taken by each and not given back shows after a
// few, so each exporter is loaded 100 times. The lock's own plug-in, which loads fast also under the
// sanitizers, is loaded past glibc's 1,024 keys of thread-specific data, the count at which the host
// ended when each load took one. (10,000 a plug-in: recursive_lock_reload_bench.)
constexpr int LOADS = 100;
constexpr int LOADS_PAST_THE_KEYS = 1030;

int loads_of(const PluginToReload &plugin)
{
	return std::strcmp(plugin.name, "recursive_lock_test_plugin") == 0 ? LOADS_PAST_THE_KEYS : LOADS;
}

// The address sanitizer keeps freed blocks in its quarantine and maps (and merges) its own memory as
// it goes, and the thread sanitizer keeps a mapping of its own for each load of a shared object:
// the mappings are not the program's to count there, the keys are.
constexpr bool MAPPINGS_ARE_THE_PROGRAMS = !test_support::SANITIZED_BUILD;

class PluginReload : public testing::TestWithParam<PluginToReload>
{};

} // namespace

TEST_P(PluginReload, loads_and_unloads_take_no_more_keys_mappings_or_memory)
{
	const PluginToReload &p = GetParam();
	std::string error;
	ASSERT_TRUE(recursive_lock_test::keep_host_loaded(p, error)) << error;
	// glibc's loader keeps what it keeps for a path once, at the first load.
	ASSERT_TRUE(recursive_lock_test::load_and_unload(p, error)) << error;
	const recursive_lock_test::Footprint before = recursive_lock_test::footprint_now();
	ASSERT_GT(before.mappings, 0u);
	const int loads = loads_of(p);
	for (int i = 0; i < loads; ++i)
		ASSERT_TRUE(recursive_lock_test::load_and_unload(p, error)) << "load " << i + 2 << ": " << error;
	const recursive_lock_test::Footprint after = recursive_lock_test::footprint_now();
	EXPECT_EQ(after.lowest_free_key, before.lowest_free_key);
	if (MAPPINGS_ARE_THE_PROGRAMS) {
		EXPECT_EQ(after.mappings, before.mappings);
		EXPECT_EQ(after.mapped_bytes, before.mapped_bytes);
	}
}

INSTANTIATE_TEST_SUITE_P(EveryPlugin, PluginReload, testing::ValuesIn(PLUGINS),
	[](const testing::TestParamInfo<PluginToReload> &info) { return std::string(info.param.name); });
