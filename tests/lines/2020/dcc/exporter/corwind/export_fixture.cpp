/*
 * Supplies the exporter tests with scene paths, a shell runner and the fixture that loads the
 * plug-in inside the test process. The host session must exist before the plug-in is initialised
 * and outlive its unloading, so TearDown goes through the steps of SetUp in reverse. Tests load a
 * scene first and then call export_command, which goes through the host's own command line.
 */
#include "export_fixture.h"

#include "plugin_registration.h"

#include "test_support/tool_output.h"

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
	return test_support::command_output(test_support::host_sanitizer_options() + command, exit_code);
}

void CorwindExport::SetUp()
{
	_session = std::make_unique<test_support::CorwindSession>("host/kvx_exporter.so");
	// Set for each test anew, since a test may change the host's type ids.
	corwind_standin::host().types = type_ids_for_api_version(GV_CORWIND_API_VERSION);
	_dir = _session->dir();
	_plugin = _session->plugin;
	initialize();
}

void CorwindExport::TearDown()
{
	uninitialize();
	_session.reset();
}

void CorwindExport::load_text(const std::string &json)
{
	std::string error;
	// A failed ASSERT leaves only this helper; the calling test goes on.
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
	// Reached only when loading succeeded, because ASSERT_EQ returns on failure; a plug-in that
	// did not load is then not unloaded.
	_loaded = true;
}

void CorwindExport::uninitialize()
{
	// A test may unload the plug-in itself, and the flag turns the later call from TearDown into a
	// no-op.
	if (_loaded) {
		EXPECT_EQ(gorvane::uninitialize_plugin(_plugin).code(), 0);
	}
	_loaded = false;
}

CorwindStatus CorwindExport::export_command(const std::string &arguments)
{
	return run_command("kvx_export " + arguments);
}
