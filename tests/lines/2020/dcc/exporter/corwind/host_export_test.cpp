// The built plug-in loaded by corwind_host: the sample scenes exported by the command, byte for
// byte, and what the library exports.

#include "export_fixture.h"

#include "foundation/config/simplified_json_parser.h"
#include "foundation/memory/memory_globals.h"
#include "test_support/tool_output.h"

namespace {

struct HostCase
{
	const char *scene;
	// Flags before -f.
	const char *flags;
	const char *expected;
};

void PrintTo(const HostCase &c, std::ostream *os) { *os << c.scene << " " << c.flags; }

class CorwindHost : public CorwindExport, public ::testing::WithParamInterface<HostCase>
{};

TEST_P(CorwindHost, exports_the_scene_byte_for_byte)
{
	const HostCase &c = GetParam();
	const std::string scene =
		std::string(c.scene) == "animated_range" ? test_scene(c.scene) : sample_scene(c.scene);
	const std::string path = out("out.kvx");
	int code = -1;
	const std::string output = run(std::string(CORWIND_HOST) + " --plugin " + KVX_EXPORTER_SO + " --scene " +
			scene + " --cmd 'kvx_export " + c.flags + " -f " + path + "'",
		code);
	EXPECT_EQ(code, 0) << output;
	EXPECT_NE(output.find("-------------------------------------------------\nDONE!\n// status 0\n"),
		std::string::npos)
		<< output;
	EXPECT_EQ(read_text(path), expected_file(c.expected));
}

// What the tests expect is what the line's own reader takes.
TEST_P(CorwindHost, the_expected_file_reads_back)
{
	const std::string text = expected_file(GetParam().expected);
	gorvane::DynamicConfigValue value(gorvane::memory_globals::default_allocator());
	EXPECT_EQ(gorvane::parse_simplified_json({text.data(), uint32_t(text.size())}, value), nullptr);
	EXPECT_TRUE(value.is_object());
}

INSTANTIATE_TEST_SUITE_P(Samples, CorwindHost,
	::testing::Values(HostCase{"hierarchy", "", "hierarchy"}, HostCase{"hierarchy", "-h", "hierarchy_hidden"},
		HostCase{"hierarchy", "-s", "hierarchy_selected"},
		HostCase{"hierarchy", "-hidden -selected", "hierarchy_hidden_selected"},
		HostCase{"hierarchy", "-a", "hierarchy"}, HostCase{"shaded_mesh", "", "shaded_mesh"},
		HostCase{"shaded_mesh", "-animations", "shaded_mesh_animations"},
		HostCase{"skinned_strip", "", "skinned_strip"}, HostCase{"animated_range", "", "animated_range"},
		// Long and short polygons that name a vertex twice: each corner is found at the first.
		HostCase{"polygons_naming_a_vertex_twice", "", "polygons_naming_a_vertex_twice"}));

// The host frees what it allocates: no text, array, iterator or argument list the host made is
// freed by the plug-in's own global delete (memcheck tells the two apart).
TEST_F(CorwindExport, the_plugin_frees_no_memory_of_the_host)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "memcheck runs programs built without a sanitizer; AddressSanitizer checks the same";
#else
	int code = -1;
	const std::string output = test_support::command_output(
		std::string("timeout 300 valgrind --error-exitcode=99 --leak-check=no ") + CORWIND_HOST +
			" --plugin " + KVX_EXPORTER_SO + " --scene " + sample_scene("skinned_strip") +
			" --cmd 'kvx_export -f " + out("strip.kvx") + "'",
		code);
	EXPECT_EQ(code, 0) << output;
	EXPECT_EQ(output.find("Mismatched free"), std::string::npos) << output;
	EXPECT_NE(output.find("// status 0"), std::string::npos) << output;
#endif
}

TEST_F(CorwindExport, the_host_reports_a_failed_export_and_no_file_is_left)
{
	int code = -1;
	const std::string path = out("none/out.kvx");
	const std::string output = run(std::string(CORWIND_HOST) + " --plugin " + KVX_EXPORTER_SO + " --scene " +
			sample_scene("hierarchy") + " --cmd 'kvx_export -f " + path + "'",
		code);
	EXPECT_EQ(code, 1) << output;
	EXPECT_NE(output.find("Could not open the output file " + path + ": "), std::string::npos) << output;
	EXPECT_EQ(output.find("DONE!"), std::string::npos) << output;
	EXPECT_NE(output.find("// status 1\n"), std::string::npos) << output;
	EXPECT_FALSE(file_exists(path));
}

TEST(KvxExporterLibrary, exports_only_its_entry_points_and_api_version)
{
	int code = -1;
	const std::string symbols =
		run(std::string("nm -D --defined-only ") + KVX_EXPORTER_SO + " | awk '{print $3}' | sort", code);
	ASSERT_EQ(code, 0);
	EXPECT_EQ(symbols, "CorwindApiVersion\ncorwind_plugin_initialize\ncorwind_plugin_uninitialize\n");
}

} // namespace
