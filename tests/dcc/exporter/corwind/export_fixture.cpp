#include "export_fixture.h"

#include "plugin_registration.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace corwind_standin;

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

bool file_exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

std::string sample(const char *name)
{
	return std::string(CORWIND_SAMPLES_DIR) + "/" + name + ".json";
}

std::string expected(const char *name)
{
	return read_file(std::string(EXPECTED_DIR) + "/" + name + ".kvx");
}

void CorwindExport::SetUp()
{
	reset();
	char pattern[] = "/tmp/corwind_export_XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	_dir = pattern;
	mkdir((_dir + "/scripts").c_str(), 0755);
	std::ofstream(_dir + "/scripts/kvx_exporter_options.vrl") << read_file(OPTION_SCRIPT);
	setenv("CORWIND_SCRIPT_PATH", (_dir + "/scripts").c_str(), 1);
	unsetenv("CORWIND_LOCATION");
	_plugin = plugin_object(_dir + "/plugin/kvx_exporter.so");
}

void CorwindExport::TearDown()
{
	uninitialize();
	reset();
	unsetenv("CORWIND_SCRIPT_PATH");
	std::system(("rm -rf '" + _dir + "'").c_str());
}

void CorwindExport::load(const char *name)
{
	std::string error;
	ASSERT_TRUE(load_scene(sample(name), error)) << error;
}

void CorwindExport::initialize()
{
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
