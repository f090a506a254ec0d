// What an export writes: sampling, the nearest exported ancestor, bounds, the file's safe write, UTF-8
// paths, and that every expected file reads back with the line's own reader.

#include "export_fixture.h"

#include "foundation/memory/memory_globals.h"
#include "scene_builders.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>

using namespace corwind_standin;

namespace {

// "nodes": [{"name": "n0"}, {"name": "n1", "parent": "n0"}, ...]
std::string chain(unsigned length)
{
	// The first node stands outside the loop because it has no parent. chain(3) gives n0, n1 and
	// n2, with n2 two levels below n0; chain(0) still gives n0.
	std::string json = R"({"nodes": [{"name": "n0"})";
	for (unsigned i = 1; i < length; ++i)
		json += R"(, {"name": "n)" + std::to_string(i) + R"(", "parent": "n)" + std::to_string(i - 1) + "\"}";
	return json + "]}";
}

size_t count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	// The search goes on one character after each hit, so overlapping hits would count too.
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		++n;
	return n;
}

// Reads the file with the line's own parser and reader, and writes it again.
std::string read_and_write_again(const std::string &text)
{
	// The database takes its memory from the plug-in's default allocator, so a test has to call
	// initialize first.
	gorvane::SceneDatabase db(*gorvane::memory_globals::default_allocator());
	kvx_scene_2013_test::read_kvx_text(db, text);
	return kvx_scene_2013_test::kvx_text(db);
}

} // namespace

// One second at 30 samples a second, both ends included, makes 1 * 30 + 1 = 31 samples. The second
// lies at 1/30 = 0.0333333 and the last but one at 29/30 = 0.966667.
TEST_F(Export2013, a_one_second_range_gives_31_samples_a_node_and_an_empty_range_none)
{
	initialize();
	// The current time is set away from both ends of the range, so a clock left at the first or
	// last sample would show in the checks below. At 0.25 the node stands at 300 * 0.25 = 75 host
	// units, which the file holds as 0.75.
	load_text(R"({"playback": {"min": 0, "max": 1}, "current_time": 0.25, "nodes": [{"name": "a",
		"keys": [{"time": 0, "translate": [0, 0, 0]}, {"time": 1, "translate": [300, 0, 0]}]}]})");
	ASSERT_TRUE(export_command("-f " + out("a.kvx")).ok()) << messages_text();
	const std::string text = read_text(out("a.kvx"));
	EXPECT_NE(text.find("\t\t\tsize = 31\n"), std::string::npos) << text;
	EXPECT_NE(text.find("times = [ 0 0.0333333 0.0666667 "), std::string::npos) << text;
	EXPECT_NE(text.find(" 0.966667 1 ]"), std::string::npos) << text;
	// The node's own matrix is read at the current time, which sampling puts back.
	EXPECT_NE(text.find("local = [ 1 0 0 0 0 1 0 0 0 0 1 0 0.75 0 0 1 ]"), std::string::npos) << text;
	EXPECT_DOUBLE_EQ(CorwindAnimControl::current_time().seconds(), 0.25);

	// With all these times equal the range has no length, and the file must leave out the
	// animations altogether rather than write a single sample.
	scene().end_time = scene().max_time = scene().min_time = 0.5;
	ASSERT_TRUE(export_command("-f " + out("b.kvx")).ok());
	EXPECT_EQ(read_text(out("b.kvx")).find("animations"), std::string::npos);
}

// A node that is left out still moves its children: its matrix is folded into the local matrix of
// the next exported node below. The leaf gets (4,0,0) + (0,0,3) + (0,2,0) = (4,2,3) under root,
// and lone, with no exported ancestor, gets (0,6,0) + (0,0,5) = (0,6,5) as a top node.
TEST_F(
	Export2013, a_node_under_transforms_that_are_not_exported_keeps_its_place_under_the_nearest_exported_one)
{
	initialize();
	// root > hidden (not exported) > aim (type 122, not exported) > leaf; and hidden_top > lone.
	load_text(R"({"unit": "m", "nodes": [{"name": "root", "translate": [1, 0, 0]},
		{"name": "hidden", "parent": "root", "visible": false, "translate": [0, 2, 0]},
		{"name": "aim", "parent": "hidden", "extra_types": [122], "translate": [0, 0, 3]},
		{"name": "leaf", "parent": "aim", "translate": [4, 0, 0]},
		{"name": "hidden_top", "visible": false, "translate": [0, 0, 5]},
		{"name": "lone", "parent": "hidden_top", "translate": [0, 6, 0]}]})");
	ASSERT_TRUE(export_command("-f " + out("n.kvx")).ok()) << messages_text();
	const std::string text = read_text(out("n.kvx"));
	// The whole text is compared, so a trace of hidden, aim or hidden_top fails the test. It also
	// fixes the order of the nodes: lone comes before root although the scene lists root first.
	EXPECT_EQ(text,
		"\nnodes = {\n"
		"\tlone = {\n\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 6 5 1 ]\n\t}\n"
		"\troot = {\n\t\tchildren = {\n\t\t\tleaf = {\n\t\t\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 4 2 3 1 ]\n"
		"\t\t\t\tparent = \"root\"\n\t\t\t}\n\t\t}\n\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1 ]\n\t}\n"
		"}\nsource_path = \"\"\n");
}

// The single tab before the name in the searched text is what proves the level: a node nested
// under children would be indented further.
TEST_F(Export2013, a_selected_child_of_an_unselected_parent_is_a_top_node)
{
	initialize();
	load("hierarchy");
	ASSERT_TRUE(export_command("-s -f " + out("s.kvx")).ok()) << messages_text();
	const std::string text = read_text(out("s.kvx"));
	EXPECT_EQ(text.find("\troot = {"), std::string::npos);
	EXPECT_NE(
		text.find("\n\thand = {\n\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0.1 0.15 0 1 ]"), std::string::npos)
		<< text;
}

// No nodes is not an error. The key is still written, with null in place of an empty table, and
// the source path is kept.
TEST_F(Export2013, an_empty_scene_still_writes_a_file_with_nodes_null)
{
	initialize();
	load_text(R"({"file": "/art/empty.cwa", "nodes": []})");
	ASSERT_TRUE(export_command("-f " + out("e.kvx")).ok());
	EXPECT_EQ(read_text(out("e.kvx")), "\nnodes = null\nsource_path = \"/art/empty.cwa\"\n");
}

TEST_F(Export2013, hierarchy_depth_is_bounded_where_the_reader_still_takes_the_file)
{
	initialize();
	const unsigned depth = gorvane::CorwindExporter::MAX_NODE_DEPTH;
	// chain(depth) ends at node n(depth - 1), the deepest one that is accepted. Reading that file
	// back shows that the exporter's bound does not go beyond what the reader can nest.
	load_text(chain(depth));
	ASSERT_TRUE(export_command("-f " + out("deep.kvx")).ok()) << messages_text().substr(0, 300);
	const std::string text = read_text(out("deep.kvx"));
	EXPECT_EQ(read_and_write_again(text), text);

	// One more node is enough to be refused. The message names the node that crossed the bound,
	// n(depth), and no file may appear.
	load_text(chain(depth + 1));
	const size_t before = host().messages.size();
	EXPECT_FALSE(export_command("-f " + out("deeper.kvx")).ok());
	EXPECT_FALSE(file_exists(out("deeper.kvx")));
	EXPECT_EQ(host().messages.back().text,
		"Node n" + std::to_string(depth) + " lies more than " + std::to_string(depth) +
			" levels below its top node; the file cannot hold it.\nFailed exporting node.\n")
		<< messages_since(before).substr(0, 200);
}

// The count is worked out from the range alone: 1e9 s * 30 + 1 = 30000000001 samples for one node.
// Sampling first would step the host through all of these times, so the refusal has to come before
// the first step.
TEST_F(Export2013, a_playback_range_with_too_many_samples_fails_before_sampling)
{
	initialize();
	load_text(R"({"playback": {"min": 0, "max": 1e9}, "nodes": [{"name": "a"}]})");
	EXPECT_FALSE(export_command("-f " + out("r.kvx")).ok());
	// No change of the current time was asked for, which shows that the limit is checked ahead of
	// the sampling loop.
	EXPECT_EQ(host().set_time_calls, 0u);
	EXPECT_EQ(host().messages.back().text,
		"The playback range from 0 to 1e+09 s needs 30000000001 samples of 1 nodes; the exporter takes at "
		"most "
		"67108863 a node and 4194304 in all.\n");
	EXPECT_FALSE(file_exists(out("r.kvx")));

	// An endless range has no count that fits an integer, so it must be caught as well and told
	// with its bounds.
	load_text(R"({"playback": {"min": 0, "max": "Infinity"}, "nodes": [{"name": "a"}]})");
	EXPECT_FALSE(export_command("-f " + out("r.kvx")).ok());
	EXPECT_NE(host().messages.back().text.find("from 0 to inf s"), std::string::npos);
}

// Two ways to have no output: a path in a folder that does not exist, told with the system's
// reason, and a command line without a file name, told with the options that would give one.
TEST_F(Export2013, output_that_cannot_be_opened_or_no_file_name_fails_with_a_line_and_writes_nothing)
{
	initialize();
	load("hierarchy");
	const std::string missing = out("missing/x.kvx");
	EXPECT_FALSE(export_command("-f " + missing).ok());
	EXPECT_EQ(host().messages.back().text, "Cannot open output " + missing + ": No such file or directory\n");
	EXPECT_FALSE(file_exists(missing));

	EXPECT_FALSE(export_command("-h").ok());
	EXPECT_EQ(host().messages.back().text, "Cannot open output: no file name was given (-f/-file)\n");
}

// The file at the path may change only once the new text is complete. The write is broken off by a
// real limit of the system, so the error goes the same way as a full disk would.
TEST_F(Export2013, a_write_that_fails_fails_the_export_and_keeps_the_previous_file)
{
	initialize();
	load("shaded_mesh");
	const std::string path = out("kept.kvx");
	test_support::write_text(path, "previous");
	// The file system refuses bytes past the limit (SIGXFSZ ignored, so write reports EFBIG).
	rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	rlimit small = saved;
	// Only the soft limit is lowered. The hard one stays, since a process without privileges could
	// not raise it again afterwards.
	small.rlim_cur = 100;
	void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	// The status is kept and checked later: the limit holds for every file this process writes, so
	// it is lifted before any check can print or the test reads on.
	const CorwindStatus status = export_command("-f " + path);
	setrlimit(RLIMIT_FSIZE, &saved);
	std::signal(SIGXFSZ, old_handler);

	EXPECT_EQ(status.code(), 1);
	EXPECT_EQ(host().messages.back().text, "Cannot write output " + path + ": File too large\n");
	EXPECT_EQ(read_text(path), "previous");
	// A failed write must not leave its half-written side file behind.
	EXPECT_FALSE(file_exists(path + ".partial"));

	// And a good export replaces it.
	ASSERT_TRUE(export_command("-f " + path).ok());
	EXPECT_EQ(read_text(path), expected("shaded_mesh"));
}

// Here the export fails while reading the mesh, before there is any text to write, and the earlier
// file must survive that too.
TEST_F(Export2013, a_failed_export_keeps_the_previous_file)
{
	initialize();
	load("shaded_mesh");
	const std::string path = out("kept.kvx");
	test_support::write_text(path, "previous");
	set_fault("get_points", "", Fault{});
	EXPECT_FALSE(export_command("-f " + path).ok());
	EXPECT_EQ(read_text(path), "previous");
}

// The host is switched to Latin-1 for its native text, where é is one byte, while the names handed
// over are UTF-8, where it is two. A path converted through the native text would end up under
// another name, and the read by the UTF-8 name would fail.
TEST_F(Export2013, paths_are_utf8_on_both_roads_whatever_the_hosts_native_text)
{
	initialize();
	load("hierarchy");
	host().latin1_chars = true;
	const std::string by_translator = out("\xc3\xa9t\xc3\xa9.kvx"); // "été"
	ASSERT_TRUE(export_translator(by_translator).ok()) << messages_text();
	EXPECT_EQ(read_text(by_translator), expected("hierarchy"));
	const std::string by_command = out("\xc3\xbc.kvx"); // "ü"
	ASSERT_TRUE(export_command("-f " + by_command).ok());
	EXPECT_EQ(read_text(by_command), expected("hierarchy"));
	// The count catches a second file under a wrongly converted name, which the reads above would
	// not notice.
	EXPECT_EQ(test_support::folder_entries(_dir).size(), 3u) << "scripts and the two files, nothing else";
}

// Comparing text with text makes the check strict: a value the reader drops or the writer formats
// differently shows up as a difference, without a list of fields to keep up to date.
TEST_F(Export2013, every_expected_file_reads_back_and_writes_the_same_text)
{
	initialize();
	for (const char *name : {"hierarchy", "hierarchy_hidden_selected", "shaded_mesh", "skinned_strip",
			 "polygons_naming_a_vertex_twice"}) {
		SCOPED_TRACE(name);
		const std::string text = expected(name);
		EXPECT_EQ(read_and_write_again(text), text);
	}
}

// Vertex 0 keeps 0.5 and 0.5 for joints 0 and 2, vertex 1 keeps 1 for joint 1, and vertex 2 keeps
// only 0.25 for joint 2, as neither NaN nor -1 is above 0. The widest vertex has two, so the
// others are filled up with weight 0 and joint 0. Two floats of four bytes give the stride of 8.
TEST_F(Export2013, skin_weights_keep_the_influences_above_0_in_order_padded_to_the_widest_vertex)
{
	initialize();
	load_text(R"({"unit": "m", "nodes": [{"name": "m", "type": "material"},
		{"name": "sg", "type": "shading_group", "surface_shader": ["m"]},
		{"name": "j0"}, {"name": "j1"}, {"name": "j2"}, {"name": "t"},
		{"name": "tShape", "type": "mesh", "parent": "t", "points": [[0,0,0],[1,0,0],[0,1,0]], "normals": [[0,0,1]],
		 "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}], "shading": [{"group": "sg", "polygons": [0]}]},
		{"name": "tOrig", "type": "mesh", "parent": "t", "intermediate": true, "points": [[0,0,0],[1,0,0],[0,1,0]],
		 "normals": [[0,0,1]], "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}]},
		{"name": "skin", "type": "skin_cluster", "outputs": [{"output": "tShape", "input": "tOrig"}],
		 "influences": [{"node": "j0"}, {"node": "j1"}, {"node": "j2"}],
		 "bind_pre_matrix": [{"logical": 0, "translate": [0,0,0]}, {"logical": 1, "translate": [0,0,0]},
		  {"logical": 2, "translate": [0,0,0]}],
		 "weights": [[0.5, 0, 0.5], [0, 1, 0], ["NaN", -1, 0.25]]}]})");
	ASSERT_TRUE(export_command("-f " + out("w.kvx")).ok()) << messages_text();
	const std::string text = read_text(out("w.kvx"));
	EXPECT_NE(
		text.find("data = [ 0.5 0.5 1 0 0.25 0 ]\n\t\t\t\tsize = 3\n\t\t\t\tstride = 8"), std::string::npos)
		<< text;
	EXPECT_NE(text.find("data = [ 0 2 1 0 2 0 ]\n\t\t\t\tsize = 3\n\t\t\t\tstride = 8"), std::string::npos)
		<< text;
	// One stream holds the weights and the other the joint numbers, both with the same width.
	EXPECT_EQ(count(text, "type = \"CT_FLOAT2\""), 2u);
	// Every influence is a joint, also one no vertex uses.
	EXPECT_EQ(count(text, "inv_bind_matrix"), 3u);
}

// Each entry is one host message, so the comparison also fixes how the text is cut up: the rule
// and the first two serializing lines arrive together, the other stages singly. The empty last
// entry is the final display, which has nothing left to show.
TEST_F(Export2013, the_log_shows_each_stage_at_once_and_the_skin_line_ends_in_cr_lf)
{
	initialize();
	load("skinned_strip");
	const size_t before = host().messages.size();
	ASSERT_TRUE(export_command("-f " + out("s.kvx")).ok());
	std::vector<std::string> shown;
	for (size_t i = before; i < host().messages.size(); ++i)
		shown.push_back(host().messages[i].text);
	const std::vector<std::string> expected_lines = {"Exporting Node: joint0\n", "Exporting Node: joint1\n",
		"Exporting Node: joint2\n", "Exporting Node: strip\n", " - Mesh\n", "  - Geometry\n",
		"  - Topology\n", "  - Materials\n", "  - Skin\r\n",
		"-------------------------------------------------\nSerializing SceneTree\n - SceneDatabase -> "
		"DynamicConfigValue\n",
		" - DynamicConfigValue -> SJSON\n", " - SJSON -> Disc\n", ""};
	EXPECT_EQ(shown, expected_lines);
}

// The deformed shape's points are 9, 8 and 7 and the input shape's are 0 and 1, so the exported
// positions tell which one was read. No vertex has more than one weight, hence the FLOAT1 streams;
// the third has none above 0 and is filled up with 0.
TEST_F(Export2013, a_skinned_mesh_exports_its_undeformed_input_shape_and_one_weight_gives_float1_streams)
{
	initialize();
	load_text(R"({"unit": "m", "nodes": [{"name": "m", "type": "material"},
		{"name": "sg", "type": "shading_group", "surface_shader": ["m"]}, {"name": "j0"}, {"name": "t"},
		{"name": "tShape", "type": "mesh", "parent": "t", "points": [[9,9,9],[8,8,8],[7,7,7]], "normals": [[0,0,1]],
		 "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}], "shading": [{"group": "sg", "polygons": [0]}]},
		{"name": "tOrig", "type": "mesh", "parent": "t", "intermediate": true, "points": [[0,0,0],[1,0,0],[0,1,0]],
		 "normals": [[0,0,1]], "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}]},
		{"name": "skin", "type": "skin_cluster", "outputs": [{"output": "tShape", "input": "tOrig"}],
		 "influences": [{"node": "j0"}], "bind_pre_matrix": [{"logical": 0, "translate": [0,0,0]}],
		 "weights": [[1], [0.5], [0]]}]})");
	ASSERT_TRUE(export_command("-f " + out("u.kvx")).ok()) << messages_text();
	const std::string text = read_text(out("u.kvx"));
	EXPECT_NE(text.find("data = [ 0 0 0 1 0 0 0 1 0 ]"), std::string::npos) << text;
	EXPECT_EQ(text.find("data = [ 9 9 9"), std::string::npos);
	EXPECT_NE(text.find("data = [ 1 0.5 0 ]"), std::string::npos) << text;
	EXPECT_EQ(count(text, "type = \"CT_FLOAT1\""), 2u);
}
