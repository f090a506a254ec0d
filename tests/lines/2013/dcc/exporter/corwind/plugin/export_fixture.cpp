#include "export_fixture.h"

#include "plugin_registration.h"

#include <cstdlib>

using namespace corwind_standin;

std::string sample(const char *name) { return std::string(CORWIND_SAMPLES_DIR) + "/" + name + ".json"; }

std::string expected(const char *name) { return read_text(std::string(EXPECTED_DIR) + "/" + name + ".kvx"); }

std::string messages_since(size_t from)
{
	std::string text;
	for (size_t i = from; i < host().messages.size(); ++i)
		text += host().messages[i].text;
	return text;
}

void Export2013::SetUp()
{
	reset();
	// The host generation this build is for: mesh 295, skin cluster 672.
	host().types = type_ids_for_api_version(GV_CORWIND_API_VERSION);
	_scratch = std::make_unique<test_support::ScratchFolder>();
	_dir = _scratch->path();
	test_support::make_folder(_dir + "/scripts");
	test_support::write_text(_dir + "/scripts/kvx_exporter_options.vrl", read_text(OPTION_SCRIPT));
	setenv("CORWIND_SCRIPT_PATH", (_dir + "/scripts").c_str(), 1);
	unsetenv("CORWIND_LOCATION");
	_plugin = plugin_object(_dir + "/plugin/kvx_exporter.so");
}

void Export2013::TearDown()
{
	uninitialize();
	reset();
	unsetenv("CORWIND_SCRIPT_PATH");
	_scratch.reset();
}

void Export2013::load(const char *name)
{
	std::string error;
	ASSERT_TRUE(load_scene(sample(name), error)) << error;
}

void Export2013::load_text(const std::string &json)
{
	std::string error;
	ASSERT_TRUE(load_scene_text(json, "test.json", error)) << error;
}

void Export2013::initialize()
{
	ASSERT_EQ(gorvane::initialize_plugin(_plugin).code(), 0) << messages_text();
	_loaded = true;
}

void Export2013::uninitialize()
{
	if (_loaded)
		gorvane::uninitialize_plugin(_plugin);
	_loaded = false;
}

CorwindStatus Export2013::export_command(const std::string &arguments)
{
	return run_command("kvx_export " + arguments);
}

CorwindStatus Export2013::export_translator(const std::string &file, const std::string &options, int mode)
{
	return run_translator_writer("LumbrikIntermediate", file, options, mode);
}

DirectExport::DirectExport() : log(allocator), exporter(allocator, log, settings), db(allocator)
{
	CorwindGlobal::get_active_selection_list(*exporter.selection);
}

CorwindDagPath DirectExport::path(const char *name)
{
	CorwindDagPath p;
	CorwindDagPath::get_a_path_to(object_of(host().scene.find(name)), p);
	return p;
}
