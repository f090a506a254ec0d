// The kvx_export command and the plug-in's load and unload, in-process over the stand-in.

#include "export_fixture.h"

#include "plugin_registration.h"

#include "foundation/config/simplified_json_parser.h"
#include "foundation/memory/memory_globals.h"

using namespace corwind_standin;

namespace {

// No unit is named here, and the 100 is written as 1 in the exported matrix; the scenes below with
// unit "m" keep their numbers.
const char BOX[] = R"({ "nodes": [ { "name": "box", "translate": [100, 0, 0] } ] })";

TEST_F(CorwindExport, without_file_the_command_fails_and_sets_no_result)
{
	load_text(BOX);
	// The last case does have a path but also a -x flag, and the command still fails as a whole.
	for (const char *arguments : {"", "-h -s", "-f", "-x -f a.kvx"}) {
		// Set again for each case, so a result written by an earlier one cannot go unnoticed.
		host().last_command_result = "unset";
		EXPECT_EQ(export_command(arguments).code(), 1) << arguments;
		EXPECT_EQ(host().last_command_result, "unset") << arguments;
		EXPECT_EQ(messages_text(), "") << arguments;
	}
	EXPECT_TRUE(test_support::folder_entries(_dir).empty());
}

TEST_F(CorwindExport, the_result_is_the_path_also_when_the_export_fails)
{
	load_text(BOX);
	// The folder "missing" is never made, so this export fails when the file is to be written.
	const std::string good = out("box.kvx"), bad = out("missing/box.kvx");
	EXPECT_EQ(export_command("-f " + good).code(), 0);
	EXPECT_EQ(host().last_command_result, good);
	// The matrix is written row by row with the translation in the last row. The scene was loaded
	// from text without a "file" entry, so source_path is empty.
	EXPECT_EQ(read_text(good),
		"\nnodes = {\n\tbox = {\n\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1 ]\n\t}\n}\n"
		"source_path = \"\"\n");
	EXPECT_EQ(export_command("-file " + bad).code(), 1);
	EXPECT_EQ(host().last_command_result, bad);
}

TEST_F(CorwindExport, undo_fails_and_redo_writes_the_same_file_again)
{
	load_file(sample_scene("shaded_mesh"));
	const std::string path = out("mesh.kvx");
	{
		// The host's creator function returns a bare pointer, which the test has to own. One
		// command object is kept for all three calls because redo_it takes no arguments and must
		// reuse the path that do_it was given.
		void *made = host().commands.at("kvx_export")();
		std::unique_ptr<CorwindCommand> command(static_cast<CorwindCommand *>(made));
		ASSERT_EQ(command->do_it(CorwindArgList({"-f", path})).code(), 0);
		const std::string first = read_text(path);
		ASSERT_FALSE(first.empty());
		// The file is removed so that redo has to write it anew, and so that undo can be seen not
		// to bring it back.
		ASSERT_EQ(std::remove(path.c_str()), 0);
		EXPECT_EQ(command->undo_it().code(), 1);
		EXPECT_FALSE(file_exists(path));
		EXPECT_EQ(command->redo_it().code(), 0);
		EXPECT_EQ(read_text(path), first);
	}
}

TEST_F(CorwindExport, registration_values_and_a_refused_registration)
{
	ASSERT_EQ(host().plugins.size(), 1u);
	EXPECT_EQ(host().plugins[0]->vendor, "Pellmoor Studios");
	EXPECT_EQ(host().plugins[0]->version, "1.1");
	EXPECT_EQ(host().plugins[0]->required_api, "Any");
	EXPECT_EQ(host().commands.count("kvx_export"), 1u);
	EXPECT_TRUE(host().translators.empty());

	// The fixture's own unload also clears its loaded flag, so TearDown will not unload again
	// after the direct calls below.
	uninitialize();
	EXPECT_EQ(host().commands.count("kvx_export"), 0u);
	EXPECT_FALSE(gorvane::memory_globals::is_inited());
	// From here the host refuses the command. Loading then returns 1 but leaves the memory globals
	// up, so an unload is still needed after a failed load.
	set_fault("register_command", "", Fault());
	EXPECT_EQ(gorvane::initialize_plugin(_plugin).code(), 1);
	EXPECT_TRUE(gorvane::memory_globals::is_inited());
	// Unloading after a refused registration still succeeds and shuts the memory down.
	EXPECT_EQ(gorvane::uninitialize_plugin(_plugin).code(), 0);
	EXPECT_FALSE(gorvane::memory_globals::is_inited());
}

TEST_F(CorwindExport, a_range_from_zero_to_one_gives_31_samples_and_puts_the_time_back)
{
	load_file(test_scene("animated_range"));
	const double before = host().scene.current_time;
	ASSERT_EQ(export_command("-f " + out("a.kvx")), CorwindStatus(0)) << messages_text();
	EXPECT_EQ(host().scene.current_time, before);
	// Two nodes of 31 samples each, and one restore per node.
	EXPECT_EQ(host().set_time_calls, 2u * 32u);
	const std::string text = read_text(out("a.kvx"));
	// Thirty steps a second over one second, with both ends included, give 31 samples.
	EXPECT_NE(text.find("size = 31\n"), std::string::npos);
	EXPECT_NE(text.find("times = [ 0 0.0333333 0.0666667 0.1 "), std::string::npos);
	EXPECT_NE(text.find(" 0.966667 1 ]\n"), std::string::npos);
}

TEST_F(CorwindExport, an_empty_range_samples_nothing)
{
	load_text(R"({ "playback": { "min": 2, "max": 2 }, "nodes": [ { "name": "n" } ] })");
	ASSERT_EQ(export_command("-f " + out("a.kvx")), CorwindStatus(0));
	// With equal ends the scene's time is not touched at all, not even to restore it.
	EXPECT_EQ(host().set_time_calls, 0u);
	EXPECT_EQ(read_text(out("a.kvx")).find("animations"), std::string::npos);
}

TEST_F(CorwindExport, a_scene_without_transforms_writes_the_source_path_only)
{
	load_text(R"({ "file": "/a/b.cwa", "nodes": [] })");
	ASSERT_EQ(export_command("-f " + out("a.kvx")), CorwindStatus(0));
	// With nothing to export, the nodes block is left out altogether instead of being written
	// empty.
	EXPECT_EQ(read_text(out("a.kvx")), "\nsource_path = \"/a/b.cwa\"\n");
	EXPECT_EQ(messages_text(),
		"-------------------------------------------------\nSerializing SceneTree\n"
		" - SceneDatabase -> DynamicConfigValue\n - DynamicConfigValue -> SJSON\n"
		" - SJSON -> Disc\n-------------------------------------------------\nDONE!\n");
}

// Each host build looks for the skin clusters of its own host's type id.
TEST_F(CorwindExport, the_skin_is_found_by_this_builds_cluster_type)
{
	load_file(sample_scene("skinned_strip"));
	ASSERT_EQ(export_command("-f " + out("a.kvx")).code(), 0);
	EXPECT_NE(read_text(out("a.kvx")).find("\nskins = {"), std::string::npos);
	// The host's id is switched to the other of the two values, so the same scene now has no
	// cluster this build recognises. Both the skins block and the blend weights of the mesh must
	// then be gone.
	host().types.skin_cluster = GV_CORWIND_SKIN_CLUSTER_TYPE == 682 ? 681 : 682;
	ASSERT_EQ(export_command("-f " + out("b.kvx")).code(), 0);
	EXPECT_EQ(read_text(out("b.kvx")).find("skins"), std::string::npos);
	EXPECT_EQ(read_text(out("b.kvx")).find("BLENDWEIGHTS"), std::string::npos);
}

// A transform whose parent is not exported hangs under its nearest exported ancestor, its matrix
// folded with those skipped, so it stays where the host shows it.
TEST_F(CorwindExport, a_node_below_a_hidden_one_hangs_under_the_nearest_exported_ancestor)
{
	load_text(R"({ "unit": "m", "nodes": [ { "name": "top", "translate": [1, 0, 0] },
		{ "name": "mid", "parent": "top", "visible": false, "translate": [0, 2, 0] },
		{ "name": "low", "parent": "mid", "translate": [0, 0, 3] } ] })");
	ASSERT_EQ(export_command("-f " + out("a.kvx")), CorwindStatus(0)) << messages_text();
	// The matrix of low holds mid's 2 and its own 3, giving 0 2 3. The 1 of top is not folded in,
	// because top is exported and is the parent of low.
	EXPECT_EQ(read_text(out("a.kvx")),
		"\nnodes = {\n\ttop = {\n\t\tchildren = {\n\t\t\tlow = {\n"
		"\t\t\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 2 3 1 ]\n"
		"\t\t\t\tparent = \"top\"\n\t\t\t}\n\t\t}\n"
		"\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1 ]\n\t}\n}\n"
		"source_path = \"\"\n");
}

// Chains of hidden transforms, at the top and below an exported node, with a visible leaf at
// every level: each leaf's matrix and samples carry the whole chain above it, folded over every
// sample of the range.
TEST_F(CorwindExport, leaves_along_hidden_chains_carry_every_matrix_of_the_chain)
{
	// h1 moves from 1 to 4 in y over 0.1 s, which is one unit per sample at 30 samples a second.
	// Everything else stands still, so y alone tells whether a leaf below h1 was folded at the
	// right time.
	load_text(R"({ "unit": "m", "playback": { "min": 0, "max": 0.1 }, "nodes": [
		{ "name": "h1", "visible": false,
		  "keys": [ { "time": 0, "translate": [0, 1, 0] }, { "time": 0.1, "translate": [0, 4, 0] } ] },
		{ "name": "h2", "parent": "h1", "visible": false, "translate": [0, 0, 1] },
		{ "name": "h3", "parent": "h2", "visible": false, "translate": [0, 0, 2] },
		{ "name": "l1", "parent": "h1", "translate": [1, 0, 0] },
		{ "name": "l2", "parent": "h2", "translate": [2, 0, 0] },
		{ "name": "l3", "parent": "h3", "translate": [3, 0, 0] },
		{ "name": "top" },
		{ "name": "m1", "parent": "top", "visible": false, "translate": [0, 0, 10] },
		{ "name": "m2", "parent": "m1", "visible": false, "translate": [0, 20, 0] },
		{ "name": "k1", "parent": "m1", "translate": [1, 0, 0] },
		{ "name": "k2", "parent": "m2", "translate": [2, 0, 0] } ] })");
	ASSERT_EQ(export_command("-f " + out("a.kvx")), CorwindStatus(0)) << messages_text();
	const std::string text = read_text(out("a.kvx"));
	auto translation = [](const char *xyz) {
		return "[ 1 0 0 0 0 1 0 0 0 0 1 0 " + std::string(xyz) + " 1 ]";
	};
	struct Leaf
	{
		const char *name;
		const char *local;
		// The translation at the four samples 0, 1/30, 2/30 and 0.1 s.
		std::vector<const char *> samples;
	};
	// For l3 the x is its own 3, the y comes from h1 and the z is 1 from h2 plus 2 from h3. For k2
	// the z is 10 from m1 and the y 20 from m2; its samples are equal because nothing above it
	// moves.
	const Leaf leaves[] = {
		{"l1", "1 1 0", {"1 1 0", "1 2 0", "1 3 0", "1 4 0"}},
		{"l2", "2 1 1", {"2 1 1", "2 2 1", "2 3 1", "2 4 1"}},
		{"l3", "3 1 3", {"3 1 3", "3 2 3", "3 3 3", "3 4 3"}},
		{"k1", "1 0 10", {"1 0 10", "1 0 10", "1 0 10", "1 0 10"}},
		{"k2", "2 20 10", {"2 20 10", "2 20 10", "2 20 10", "2 20 10"}},
	};
	for (const Leaf &leaf : leaves) {
		SCOPED_TRACE(leaf.name);
		const size_t node = text.find("\t" + std::string(leaf.name) + " = {");
		ASSERT_NE(node, std::string::npos) << text;
		// Both searches start at the node, and their positions must agree. The first matrix after
		// the name has to be the expected one, so an equal matrix in a later node does not count.
		EXPECT_EQ(text.find("local = ", node), text.find("local = " + translation(leaf.local), node)) << text;
		std::string data;
		for (const char *sample : leaf.samples)
			data += " 1 0 0 0 0 1 0 0 0 0 1 0 " + std::string(sample) + " 1";
		// Animations name their node in a field of their own, so the samples are looked up from
		// there and not from the node's block.
		const size_t animation = text.find("node = \"" + std::string(leaf.name) + "\"");
		ASSERT_NE(animation, std::string::npos);
		EXPECT_EQ(text.find("data = [", animation), text.find("data = [" + data + " ]", animation)) << text;
	}
}

// The file's reader nests at most 256 deep: the deepest chain it takes is exported, one more
// level fails before anything is written.
TEST_F(CorwindExport, the_hierarchy_depth_is_bounded_by_what_the_reader_takes)
{
	// Each level nests two blocks, the node and the nodes or children block around it. So 127
	// levels take 254 of the 256 allowed, while 128 would use up all 256 before the matrix array
	// inside the last node.
	for (uint32_t depth : {127u, 128u}) {
		SCOPED_TRACE(depth);
		std::string json = R"({ "nodes": [ { "name": "n1" })";
		// Each node names the one before it as its parent, so the scene is a single chain and the
		// number in a name is its depth.
		for (uint32_t i = 2; i <= depth; ++i)
			json += ", { \"name\": \"n" + std::to_string(i) + "\", \"parent\": \"n" + std::to_string(i - 1) +
				"\" }";
		load_text(json + "] }");
		const std::string path = out("deep" + std::to_string(depth) + ".kvx");
		const bool ok = export_command("-f " + path).ok();
		EXPECT_EQ(ok, depth == 127);
		if (!ok) {
			EXPECT_NE(
				messages_text().find("Node n128 lies deeper than 127 levels, more than the scene file's "
									 "reader accepts.\nFailed exporting node.\n"),
				std::string::npos);
			EXPECT_FALSE(file_exists(path));
			continue;
		}
		std::string text = read_text(path);
		// The default allocator is there only while the plug-in is loaded, which the fixture sees
		// to. A null result from the parser means it found no error.
		gorvane::DynamicConfigValue value(gorvane::memory_globals::default_allocator());
		EXPECT_EQ(gorvane::parse_simplified_json({text.data(), uint32_t(text.size())}, value), nullptr);
	}
}

} // namespace
