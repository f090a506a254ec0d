#include "export_fixture.h"

#include "plugin_registration.h"

#include <cstdio>
#include <sys/wait.h>

using namespace corwind_standin;

std::string sample_scene(const char *name) { return std::string(CORWIND_SAMPLES_DIR) + "/" + name + ".json"; }

std::string test_scene(const char *name) { return std::string(TEST_SCENES_DIR) + "/" + name + ".json"; }

std::string expected_file(const char *name)
{
	return read_text(std::string(EXPECTED_DIR) + "/" + name + ".kvx");
}

std::string run(const std::string &command, int &exit_code)
{
	std::string output;
	// For a host under AddressSanitizer: the host's API objects (iterators, arrays) are made by the
	// host's operator new and destroyed by inline code in the plug-in, whose global delete is the C
	// run time's free (the same heap here, reported as a mismatch of kinds); and the profiler
	// library loaded with the plug-in keeps its start-up buffers, which nothing points to once
	// the host unloads the plug-in (reported as a leak). The in-process tests keep both checks.
	const std::string line =
		"ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}alloc_dealloc_mismatch=0:detect_leaks=0\" " + command;
	FILE *p = popen((line + " 2>&1").c_str(), "r");
	if (!p) {
		exit_code = -1;
		return output;
	}
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
		output.append(buffer, n);
	const int status = pclose(p);
	exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return output;
}

void CorwindExport::SetUp()
{
	reset();
	corwind_standin::host().types = type_ids_for_api_version(GV_CORWIND_API_VERSION);
	_scratch = std::make_unique<test_support::ScratchFolder>();
	_dir = _scratch->path();
	_plugin = plugin_object(_dir + "/host/kvx_exporter.so");
	initialize();
}

void CorwindExport::TearDown()
{
	uninitialize();
	reset();
	_scratch.reset();
}

void CorwindExport::load_text(const std::string &json)
{
	std::string error;
	ASSERT_TRUE(load_scene_text(json, "scene.json", error)) << error;
}

void CorwindExport::load_file(const std::string &path)
{
	std::string error;
	ASSERT_TRUE(load_scene(path, error)) << error;
}

void CorwindExport::initialize()
{
	ASSERT_EQ(gorvane::initialize_plugin(_plugin).code(), 0) << messages_text();
	_loaded = true;
}

void CorwindExport::uninitialize()
{
	if (_loaded) {
		EXPECT_EQ(gorvane::uninitialize_plugin(_plugin).code(), 0);
	}
	_loaded = false;
}

CorwindStatus CorwindExport::export_command(const std::string &arguments)
{
	return run_command("kvx_export " + arguments);
}
