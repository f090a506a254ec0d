// Both host builds' kvx_exporter.so, loaded by corwind_host as the host would, exporting the samples
// by command and by translator; compared byte for byte with the checked-in expected files.

#include "export_fixture.h"

#include "test_support/address_space.h"
#include "test_support/tool_output.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string run(const std::string &command, int &exit_code)
{
	return test_support::command_output(test_support::host_sanitizer_options() + command, exit_code);
}

struct Build
{
	const char *plugin;
	const char *api_version;
};

const Build BUILDS[] = {{KVX_EXPORTER_2013, "201300"}, {KVX_EXPORTER_2011, "201100"}};

struct HostCase
{
	const char *scene;
	const char *arguments; // OUT stands for the output file
	const char *expected;
};

const HostCase SAMPLES[] = {
	{"hierarchy", "--cmd 'kvx_export -f OUT'", "hierarchy"},
	{"hierarchy", "--translate OUT", "hierarchy"},
	{"hierarchy", "--cmd 'kvx_export -h -s -f OUT'", "hierarchy_hidden_selected"},
	{"hierarchy", "--translate OUT --options 'export_hidden=true;animation_only=true' --mode 6",
		"hierarchy_hidden_selected"},
	{"shaded_mesh", "--cmd 'kvx_export -file OUT'", "shaded_mesh"},
	{"shaded_mesh", "--translate OUT", "shaded_mesh"},
	{"skinned_strip", "--cmd 'kvx_export -f OUT'", "skinned_strip"},
	{"skinned_strip", "--translate OUT", "skinned_strip"},
	// Long and short polygons that name a vertex twice: each corner is found at the first.
	{"polygons_naming_a_vertex_twice", "--cmd 'kvx_export -f OUT'", "polygons_naming_a_vertex_twice"},
	{"polygons_naming_a_vertex_twice", "--translate OUT", "polygons_naming_a_vertex_twice"},
};

class CorwindHost2013 : public Export2013
{
protected:
	std::string host(const Build &build) const
	{
		return std::string(CORWIND_HOST) + " --plugin " + build.plugin +
			" --env CORWIND_SCRIPT_PATH=" + _dir + "/scripts";
	}
};

} // namespace

TEST_F(CorwindHost2013, both_builds_export_every_sample_by_command_and_translator)
{
	for (const Build &build : BUILDS) {
		for (const HostCase &c : SAMPLES) {
			SCOPED_TRACE(std::string(build.api_version) + " " + c.scene + " " + c.arguments);
			const std::string path = out(std::string(c.expected) + "_" + build.api_version + ".kvx");
			std::string arguments = c.arguments;
			arguments.replace(arguments.find("OUT"), 3, path);
			int code = 0;
			const std::string output =
				run(host(build) + " --scene " + sample(c.scene) + " " + arguments, code);
			EXPECT_EQ(code, 0) << output;
			EXPECT_NE(output.find("(API " + std::string(build.api_version) + ")"), std::string::npos)
				<< output;
			EXPECT_NE(output.find(" - SJSON -> Disc\n// status 0\n"), std::string::npos) << output;
			EXPECT_EQ(read_text(path), expected(c.expected));
			std::remove(path.c_str());
		}
	}
}

TEST_F(CorwindHost2013, a_failed_export_through_the_host_reports_failure_and_leaves_no_file)
{
	for (const Build &build : BUILDS) {
		SCOPED_TRACE(build.api_version);
		int code = 0;
		const std::string missing = out("no/such/folder/x.kvx");
		std::string output = run(
			host(build) + " --scene " + sample("hierarchy") + " --cmd 'kvx_export -f " + missing + "'", code);
		EXPECT_EQ(code, 1) << output;
		EXPECT_NE(
			output.find("Cannot open output " + missing + ": No such file or directory\n"), std::string::npos)
			<< output;
		EXPECT_FALSE(file_exists(missing));

		output = run(host(build) + " --scene " + sample("hierarchy") + " --cmd 'kvx_export -s'", code);
		EXPECT_EQ(code, 1) << output;
		EXPECT_NE(output.find("Cannot open output: no file name was given (-f/-file)\n"), std::string::npos)
			<< output;
	}
}

TEST_F(CorwindHost2013, without_the_option_script_the_plugin_refuses_to_load_with_status_7)
{
	for (const Build &build : BUILDS) {
		SCOPED_TRACE(build.api_version);
		// A copy away from the build folder, where the script lies beside the plug-in.
		const std::string copy = out(std::string("plugin") + build.api_version);
		std::system(("mkdir -p '" + copy + "' && cp " + build.plugin + " '" + copy + "/'").c_str());
		int code = 0;
		const std::string output = run("env -u CORWIND_LOCATION " + std::string(CORWIND_HOST) + " --plugin " +
				copy + "/kvx_exporter.so --env 'CORWIND_SCRIPT_PATH=" + _dir + "/none;x' --scene " +
				sample("hierarchy") + " --cmd 'kvx_export -f " + out("n.kvx") + "'",
			code);
		EXPECT_EQ(code, 1);
		EXPECT_NE(
			output.find("// Error: Could not find kvx_exporter_options.vrl. Please put the file in any of "
						"these folders: " +
				_dir + "/none;x\n"),
			std::string::npos)
			<< output;
		EXPECT_NE(output.find("status 7"), std::string::npos) << output;
		EXPECT_FALSE(file_exists(out("n.kvx")));
	}
}

namespace {

// A mesh of one fanned polygon whose first corner names a vertex the mesh does not have, with
// `uv_sets` sets of one uv each: every set is a stream with an index list of three numbers a
// triangle, so the lists of the whole mesh come to 12 * (2 + uv_sets) bytes a triangle.
std::string broken_fan(unsigned triangles, unsigned uv_sets)
{
	std::string vertices = "3";
	for (unsigned v = 0; v < triangles + 1; ++v)
		vertices += v % 3 == 0 ? ",0" : v % 3 == 1 ? ",1" : ",2";
	std::string sets;
	for (unsigned k = 0; k < uv_sets; ++k)
		sets += std::string(k ? "," : "") + "{\"name\": \"map" + std::to_string(k) + "\", \"uvs\": [[0, 0]]}";
	return R"({"nodes": [{"name": "m", "type": "material"},
		{"name": "sg", "type": "shading_group", "surface_shader": ["m"]}, {"name": "fan"},
		{"name": "fanShape", "type": "mesh", "parent": "fan", "points": [[0, 0, 0], [1, 0, 0], [0, 1, 0]],
		"normals": [[0, 0, 1]], "uv_sets": [)" +
		sets + "], \"polygons\": [{\"vertices\": [" + vertices +
		"]}], \"shading\": [{\"group\": \"sg\", \"polygons\": [0]}]}]}";
}

} // namespace

// Under an address-space cap the lists of a big broken mesh could not all be held: the export
// does not ask for them but checks every triangle, says which index is bad, and the host goes on to
// report the failure.
TEST_F(CorwindHost2013, a_broken_mesh_too_big_for_the_address_space_is_reported_not_fatal)
{
	if (!test_support::address_space_can_be_capped())
		GTEST_SKIP() << "this build cannot cap its address space";
	// 250,000 triangles and 400 uv sets: 1.2 GB of lists against a cap of 600,000 KiB, which the
	// host's own scene (a few MB) and its load leave far from reached.
	const std::string scene = out("broken_fan.json");
	test_support::write_text(scene, broken_fan(250000, 400));
	for (const Build &build : BUILDS) {
		SCOPED_TRACE(build.api_version);
		const std::string path = out("broken_fan.kvx");
		int code = 0;
		const std::string output = run("ulimit -v 600000 && exec " + host(build) + " --scene " + scene +
				" --cmd 'kvx_export -f " + path + "'",
			code);
		EXPECT_EQ(code, 1) << output;
		EXPECT_NE(output.find("Index out of range for position-channel!\n"), std::string::npos) << output;
		EXPECT_NE(output.find("// status 1\n"), std::string::npos) << output;
		EXPECT_EQ(output.find("Assertion failed"), std::string::npos) << output;
		EXPECT_FALSE(file_exists(path));
	}
}

// 800 meshes of 10,000 triangles, each mesh's lists far under what is looked at before they are
// asked for, outgrow a cap of 60,000 KiB (the host and the plug-in take a third of it): by command
// and by translator the export runs out of memory somewhere, says so, fails, and the host goes on to
// report the failure.
TEST_F(CorwindHost2013, many_small_meshes_that_outgrow_the_address_space_fail_the_export_not_the_host)
{
	if (!test_support::address_space_can_be_capped())
		GTEST_SKIP() << "this build cannot cap its address space";
	const std::string scene = out("many_meshes.json");
	test_support::write_text(scene, many_small_meshes(800, 10000));
	const std::string path = out("many_meshes.kvx");
	for (const Build &build : BUILDS) {
		for (const std::string &road : {"--cmd 'kvx_export -f " + path + "'", "--translate " + path}) {
			SCOPED_TRACE(std::string(build.api_version) + " " + road);
			int code = 0;
			const std::string output =
				run("ulimit -v 60000 && exec " + host(build) + " --scene " + scene + " " + road, code);
			EXPECT_EQ(code, 1) << output;
			EXPECT_NE(output.find("The export ran out of memory and was stopped.\n// status 1\n"),
				std::string::npos)
				<< output;
			EXPECT_EQ(output.find("Assertion failed"), std::string::npos) << output;
			EXPECT_FALSE(file_exists(path));
		}
	}
}

TEST(KvxExporter2013Library, exports_only_its_entry_points_and_api_version)
{
	for (const Build &build : BUILDS) {
		int code = 0;
		const std::string symbols =
			run("nm -D --defined-only " + std::string(build.plugin) + " | awk '{print $3}' | sort", code);
		ASSERT_EQ(code, 0) << symbols;
		EXPECT_EQ(symbols, "CorwindApiVersion\ncorwind_plugin_initialize\ncorwind_plugin_uninitialize\n")
			<< build.plugin;
	}
}
