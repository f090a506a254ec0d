/*
 * Shared set-up for the exporter tests. SetUp opens a session and keeps its folder and plug-in
 * object; a test then loads a scene into the host, initializes the plug-in and exports through the
 * host's command or translator. DirectExport goes round the host and fills a database of its own,
 * so it must be built after initialize.
 */
#include "export_fixture.h"

#include "plugin_registration.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory.h"

#include <cstdlib>

using namespace corwind_standin;

std::string sample(const char *name) { return std::string(CORWIND_SAMPLES_DIR) + "/" + name + ".json"; }

std::string expected(const char *name) { return read_text(std::string(EXPECTED_DIR) + "/" + name + ".kvx"); }

void CorwindExport::SetUp()
{
	_session = std::make_unique<test_support::CorwindSession>("plugin/kvx_exporter.so", OPTION_SCRIPT);
	_dir = _session->dir();
	_plugin = _session->plugin;
}

void CorwindExport::TearDown()
{
	// Done before the session that supplied _plugin is reset; it has no effect if the test never
	// initialized the plug-in or already took it down.
	uninitialize();
	_session.reset();
}

void CorwindExport::load(const char *name)
{
	std::string error;
	ASSERT_TRUE(load_scene(sample(name), error)) << error;
}

void CorwindExport::initialize()
{
	// A failed assertion leaves this method early, so _loaded stays false and TearDown does not
	// uninitialize.
	ASSERT_EQ(gorvane::initialize_plugin(_plugin).code(), 0) << messages_text();
	_loaded = true;
}

void CorwindExport::uninitialize()
{
	if (_loaded)
		gorvane::uninitialize_plugin(_plugin);
	_loaded = false;
}

CorwindStatus CorwindExport::export_command(const std::string &arguments)
{
	return run_command("kvx_export " + arguments);
}

CorwindStatus CorwindExport::export_translator(const std::string &file, const std::string &options, int mode)
{
	return run_translator_writer("GorvaneIntermediate", file, options, mode);
}

DirectExport::DirectExport()
	: log(allocator), exporter(allocator, log, settings), tree_allocator(allocator), db(&tree_allocator)
{
	CorwindGlobal::get_active_selection_list(*exporter.selection);
}

CorwindDagPath DirectExport::path(const char *name)
{
	CorwindDagPath p;
	CorwindDagPath::get_a_path_to(object_of(host().scene.find(name)), p);
	return p;
}

bool reads_back(const std::string &path)
{
	std::string text = read_text(path);
	gorvane::DynamicConfigValue value(gorvane::memory_globals::default_allocator());
	gorvane::Buffer buffer(&text[0], uint32_t(text.size()));
	const char *failure = gorvane::parse_simplified_json(buffer, value);
	if (failure)
		ADD_FAILURE() << failure;
	return failure == nullptr;
}
