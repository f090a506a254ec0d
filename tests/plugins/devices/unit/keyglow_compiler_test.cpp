// The "chroma" data compiler of keyglow_plugin, driven through the engine stand-in.
#include "engine.h"
#include "plugin_loader.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads in binary mode so that the bytes compare exactly as they are on disk.
std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

class ChromaCompiler : public ::testing::Test
{
protected:
	engine::LoadedPlugin _plugin;
	// Each test its own files: tests of this program run side by side.
	test_support::ScratchFolder _scratch;
	// Members are initialised in the order they are declared, so _scratch must stay above the two
	// paths built from it.
	std::string _source = _scratch / "source.chroma";
	std::string _target = _scratch / "target.bin";

	void SetUp() override
	{
		engine::engine_start(engine::EngineOptions{});
		std::string error;
		ASSERT_TRUE(engine::load_plugin(KEYGLOW_PLUGIN_PATH, &_plugin, &error)) << error;
		ASSERT_EQ(_plugin.api_variant, 5u);
		// The engine must already be running here, as setup looks up its tables through
		// lookup_engine_api.
		_plugin.setup_compiler(engine::lookup_engine_api);
		std::remove(_target.c_str());
	}
	void TearDown() override
	{
		// Unloads the plug-in while the engine it was bound to still runs.
		engine::unload_plugin(&_plugin);
		engine::engine_stop();
	}
	// The temporary stream is closed at the end of the statement, so the bytes are in the file
	// before a compile reads it.
	void write_source(const std::string &bytes) { std::ofstream(_source, std::ios::binary) << bytes; }
};

TEST_F(ChromaCompiler, output_is_an_exact_copy_of_the_source)
{
	// The second source holds a zero byte, so its length of 4 is given explicitly; without it the
	// string would end at once. The last source is empty and must still compile.
	for (const std::string &bytes :
		{std::string("chroma-standin 1\n"), std::string("\0\1\2\xff", 4), std::string()}) {
		write_source(bytes);
		std::string error;
		ASSERT_TRUE(engine::engine_compile("chroma", _source.c_str(), _target.c_str(), &error)) << error;
		EXPECT_EQ(read_file(_target), bytes);
	}
}

TEST_F(ChromaCompiler, fails_with_a_logged_error_when_the_output_cannot_be_allocated)
{
	write_source("twelve bytes");
	// Set after the source is written and just before the compile, so that the compile meets the
	// failure. The text is 12 characters long, which is the size the log line must name.
	engine::engine_fail_next_allocations(1);
	std::string error;
	EXPECT_FALSE(engine::engine_compile("chroma", _source.c_str(), _target.c_str(), &error));
	bool logged = false;
	for (const engine::EngineLogLine &line : engine::engine_log_lines())
		logged |= line.system == "RazerChroma" &&
			line.text == "Out of memory compiling a chroma source of 12 bytes";
	EXPECT_TRUE(logged);
	EXPECT_EQ(engine::engine_failure_count(), 0);
}

TEST_F(ChromaCompiler, an_unreadable_source_is_handed_back_as_the_engine_made_it)
{
	std::string error;
	EXPECT_FALSE(engine::engine_compile("chroma", "/nonexistent/source.chroma", _target.c_str(), &error));
	EXPECT_FALSE(error.empty());
}

} // namespace
