// A host that has no copy of the lock's code loads a plug-in and unloads it, again and again: each
// load's copy finds the record the first made, so the process takes no more keys of thread-specific
// data, mappings or memory. Every plug-in built here, beside its host's stand-in library.

#include "footprint.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

struct PluginToReload
{
	const char *name;
	const char *path;
	// The host stand-in library it is loaded beside; empty for none.
	const char *host;
};

void PrintTo(const PluginToReload &plugin, std::ostream *out) { *out << plugin.name; }

constexpr PluginToReload PLUGINS[] = {
#include "plugins_to_reload.inc"
};

// Loads after the first: a key, a mapping or memory taken by each and not given back shows after a
// few, so most plug-ins are loaded 200 times. The plug-in of the host that ended at 1,025 loads
// (glibc has 1,024 keys of thread-specific data) and the lock's own are loaded past that, to show
// the host lives on. (10,000 a plug-in: recursive_lock_reload_bench.)
constexpr int LOADS = 200;
constexpr int LOADS_PAST_THE_KEYS = 1100;
constexpr const char *LOADED_PAST_THE_KEYS[] = {"recursive_lock_test_plugin", "kvx_exporter_2013_host2013"};

int loads_of(const PluginToReload &plugin)
{
	for (const char *name : LOADED_PAST_THE_KEYS)
		if (std::strcmp(plugin.name, name) == 0)
			return LOADS_PAST_THE_KEYS;
	return LOADS;
}

// Loads and unloads the plug-in `path` once; true when it loaded and is gone after.
bool load_and_unload(const char *path, std::string &error)
{
	void *plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	if (!plugin) {
		error = dlerror();
		return false;
	}
	dlclose(plugin);
	if (dlopen(path, RTLD_NOW | RTLD_NOLOAD)) {
		error = "it stayed loaded after its unload";
		return false;
	}
	return true;
}

class PluginReload : public testing::TestWithParam<PluginToReload>
{};

} // namespace

TEST_P(PluginReload, loads_and_unloads_take_no_more_keys_mappings_or_memory)
{
	const PluginToReload &p = GetParam();
	// The host's own library stays loaded, as in the host.
	if (*p.host) {
		ASSERT_TRUE(dlopen(p.host, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE)) << dlerror();
	}
	std::string error;
	// The first load makes the process's record and its key; glibc's loader keeps what it keeps for
	// a path once.
	ASSERT_TRUE(load_and_unload(p.path, error)) << error;
	const recursive_lock_test::Footprint before = recursive_lock_test::footprint_now();
	ASSERT_GT(before.mappings, 0u);
	const int loads = loads_of(p);
	for (int i = 0; i < loads; ++i)
		ASSERT_TRUE(load_and_unload(p.path, error)) << "load " << i + 2 << ": " << error;
	const recursive_lock_test::Footprint after = recursive_lock_test::footprint_now();
	EXPECT_EQ(after.lowest_free_key, before.lowest_free_key);
	EXPECT_EQ(after.mappings, before.mappings);
	EXPECT_EQ(after.mapped_bytes, before.mapped_bytes);
}

INSTANTIATE_TEST_SUITE_P(EveryPlugin, PluginReload, testing::ValuesIn(PLUGINS),
	[](const testing::TestParamInfo<PluginToReload> &info) { return std::string(info.param.name); });
