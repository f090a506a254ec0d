/*
 * Checks what a successful export puts into the scene database and the .kvx file, and how
 * hierarchies that cannot be exported fail. Some tests build a scene and call the exporter
 * directly through DirectExport to look at the database; others run the export command and search
 * the written text and the log. The scene is set up before initialize() in nearly all of them, and
 * nodes have to be exported before animations, because the sampler works on the transforms that
 * export_node collected. Expected positions are in metres, while the scenes are mostly laid out in
 * centimetres.
 */
#include "export_fixture.h"

#include "scene_tree/scene_tree_serialization.h"

#include <cstdio>

using namespace corwind_standin;
using namespace scene_tree_sdk;

namespace {

std::vector<std::string> node_names(const SceneDatabase &db)
{
	std::vector<std::string> names;
	// Both namespaces opened above declare a Node, so the name has to be qualified here.
	for (const scene_tree_sdk::Node &n : db.nodes)
		names.push_back(n.name.c_str());
	return names;
}

TEST_F(CorwindExport, children_enter_the_database_before_their_parent)
{
	load("shaded_mesh");
	corwind_standin::Node *panel = scene().find("panel");
	corwind_standin::Node *a = scene().add("a", NodeKind::Transform, panel);
	scene().add("b", NodeKind::Transform, panel);
	scene().add("c", NodeKind::Transform, a);
	initialize();
	DirectExport e;
	ASSERT_TRUE(e.exporter.export_node(e.db, "", e.path("panel"))) << e.log.c_str();
	// The walk finishes each subtree before the node above it: c lies under a, so it comes first,
	// then a, its sibling b, and panel last. The indices used below rest on this order.
	EXPECT_EQ(node_names(e.db), (std::vector<std::string>{"c", "a", "b", "panel"}));
	const scene_tree_sdk::Node &root = e.db.nodes[3];
	ASSERT_EQ(root.geometries.size(), 1u);
	EXPECT_STREQ(root.geometries[0].c_str(), "panel");
	ASSERT_EQ(root.children.size(), 2u);
	EXPECT_STREQ(root.children[1].c_str(), "b");
	EXPECT_STREQ(e.db.nodes[0].parent.c_str(), "a");
	EXPECT_EQ(e.exporter.exported.length(), 4u);
	EXPECT_EQ(e.exporter.exported[3].full_path_name(), "|panel");
}

TEST_F(CorwindExport, animation_samples_every_exported_transform_frame_major)
{
	build_hierarchy(scene());
	scene().current_time = 0.25;
	initialize();
	DirectExport e;
	e.settings.has_range = 1;
	e.settings.start = 0;
	e.settings.end = 1;
	e.settings.rate = 30;
	for (const char *name : {"root"})
		ASSERT_TRUE(e.exporter.export_node(e.db, "", e.path(name)));
	// Exporting the nodes may have changed the time already; from here on only the sampler's calls
	// are counted.
	host().set_time_calls = 0;
	e.exporter.export_animations(e.db);

	ASSERT_EQ(e.db.animation_takes.size(), 1u);
	const AnimationTake &take = e.db.animation_takes[0];
	EXPECT_STREQ(take.name.c_str(), "Take 001");
	// One second at 30 frames a second gives 31 samples, because both ends of the range are
	// included.
	EXPECT_EQ(take.sample_count, 31u);
	ASSERT_EQ(take.animations.size(), 4u);
	// Animations follow the children-first order of the nodes: hand, arm, leg, root. That puts arm
	// at index 1.
	const Animation &arm = take.animations[1];
	EXPECT_STREQ(arm.node.c_str(), "arm");
	EXPECT_STREQ(arm.parameter.c_str(), "matrix");
	ASSERT_EQ(arm.times.size(), 31u);
	EXPECT_FLOAT_EQ(arm.times[30], 1.0f);
	EXPECT_FLOAT_EQ(arm.times[15], 0.5f);
	EXPECT_EQ(arm.stream.size, 31u);
	EXPECT_EQ(arm.stream.stride, 64u);
	EXPECT_STREQ(arm.stream.channels[0].name.c_str(), "local_tm");
	EXPECT_EQ(arm.stream.channels[0].type, uint32_t(CT_MATRIX4x4));
	ASSERT_EQ(arm.stream.data.size(), 31u * 64u);
	// Each sample is 16 floats of 4 bytes, so the last of the 31 begins at byte 30 * 64 = 1920.
	// Elements 12 to 14 of a matrix hold the translation, and 13 is its y.
	const float *last = reinterpret_cast<const float *>(&arm.stream.data[30 * 64]);
	// 20 cm up at 1 s, in metres.
	EXPECT_FLOAT_EQ(last[13], 0.2f);
	// One time change per frame, and one to go back.
	EXPECT_EQ(host().set_time_calls, 32u);
	EXPECT_EQ(scene().current_time, 0.25);
}

TEST_F(CorwindExport, an_empty_range_exports_no_animation)
{
	build_hierarchy(scene());
	// Ending the range at 0 leaves nothing to sample, so both the list in the file and the line in
	// the log must be missing, while the nodes are still written.
	scene().max_time = 0;
	initialize();
	ASSERT_EQ(export_command("-f " + out("still.kvx")).code(), 0);
	std::string text = read_text(out("still.kvx"));
	EXPECT_EQ(text.find("animations"), std::string::npos);
	EXPECT_EQ(messages_text().find("Exporting Animations"), std::string::npos);
	EXPECT_NE(text.find("nodes = {"), std::string::npos);
}

TEST_F(CorwindExport, a_transform_below_a_skipped_parent_keeps_its_place_under_the_nearest_exported_one)
{
	build_hierarchy(scene());
	scene().max_time = 0;
	scene().find("arm")->visible = false;
	scene().selection.push_back(scene().find("hand"));
	scene().selection.push_back(scene().find("leg"));
	initialize();
	DirectExport e;
	e.settings.path = nullptr;
	// Of the four transforms the hidden arm does not count, which leaves root, hand and leg. With
	// selected_only just the two selected ones remain.
	EXPECT_EQ(e.exporter.count_exportable_nodes(), 3);
	e.settings.selected_only = 1;
	EXPECT_EQ(e.exporter.count_exportable_nodes(), 2);

	// The hidden arm is left out: hand hangs under root, the arm's 10 cm folded into its matrix.
	ASSERT_EQ(export_command("-f " + out("roots.kvx")).code(), 0);
	std::string text = read_text(out("roots.kvx"));
	EXPECT_NE(text.find("\t\t\thand = {\n\t\t\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0.099999994039535522 "
						"0.049999997019767761 0 1 ]\n\t\t\t\tparent = \"root\"\n\t\t\t}"),
		std::string::npos)
		<< text;
	EXPECT_EQ(text.find("arm"), std::string::npos);

	// Nothing above hand and leg is selected: both are at top level with the matrices of every
	// transform above them.
	ASSERT_EQ(export_command("-f " + out("selected.kvx") + " -s -h").code(), 0);
	text = read_text(out("selected.kvx"));
	EXPECT_NE(text.find("\n\thand = {\n\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0.099999994039535522 "
						"0.049999997019767761 0 1 ]\n\t}"),
		std::string::npos)
		<< text;
	EXPECT_NE(
		text.find("\n\tleg = {\n\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 -0.099999994039535522 0 0 1 ]\n\t}"),
		std::string::npos)
		<< text;
	// The -h option lets hidden nodes through, so root is missing here only because it is not
	// selected.
	EXPECT_EQ(text.find("root"), std::string::npos);
}

TEST_F(CorwindExport, samples_below_a_skipped_parent_follow_it)
{
	build_hierarchy(scene());
	scene().find("arm")->visible = false;
	initialize();
	ASSERT_EQ(export_command("-f " + out("moving.kvx")).code(), 0) << messages_text();
	std::string text = read_text(out("moving.kvx"));
	// At 1 s the hidden arm is 20 cm up, and hand 5 cm above it.
	EXPECT_NE(text.find("0.099999994039535522 0.25 0 1 ]"), std::string::npos) << text;
}

TEST_F(CorwindExport, a_chain_deeper_than_the_reader_accepts_fails_with_a_line)
{
	// The first two cases stand on either side of the limit. The third is far beyond it, so the
	// exporter must also get through a very deep chain without running out of stack.
	struct Case
	{
		unsigned depth;
		bool exported;
	} cases[] = {{gorvane::MAX_NODE_DEPTH, true}, {gorvane::MAX_NODE_DEPTH + 1, false}, {50000, false}};
	initialize();
	for (const Case &c : cases) {
		scene() = corwind_standin::Scene();
		corwind_standin::Node *parent = nullptr;
		for (unsigned i = 0; i < c.depth; ++i)
			parent = scene().add("n" + std::to_string(i), NodeKind::Transform, parent);
		// The refused cases expect the same line, so the message of one must not be left to
		// satisfy the next.
		host().messages.clear();
		std::string path = out("deep.kvx");
		EXPECT_EQ(export_command("-f " + path).code(), c.exported ? 0 : 1) << c.depth;
		EXPECT_EQ(file_exists(path), c.exported) << c.depth;
		if (!c.exported)
			EXPECT_NE(messages_text().find("lies deeper than 499 levels"), std::string::npos) << c.depth;
		else
			EXPECT_TRUE(reads_back(path)) << c.depth;
		// The first case writes this file and the next expects that none exists at the same path.
		std::remove(path.c_str());
	}
}

TEST_F(CorwindExport, a_hierarchy_that_cannot_be_walked_fails_without_a_line)
{
	load("hierarchy");
	initialize();
	set_fault("CorwindDagIterator", "", Fault());
	EXPECT_EQ(export_command("-f " + out("x.kvx")).code(), 1);
	EXPECT_EQ(messages_text(), "");
	// The first fault has to go, or the second export would fail at the iterator again and never
	// show what a failing get_path does.
	clear_faults();
	set_fault("get_path", "hand", Fault());
	EXPECT_EQ(export_command("-f " + out("x.kvx")).code(), 1);
	EXPECT_EQ(messages_text(), "");
	EXPECT_FALSE(file_exists(out("x.kvx")));
}

TEST_F(CorwindExport, the_unit_scale_applies_to_translations_only)
{
	load("hierarchy");
	scene().internal_unit = CorwindDistance::kInches;
	initialize();
	DirectExport e;
	// One inch is 0.0254 m. The leg's x of -10 units therefore becomes -0.254, while the rotation
	// entries 1 and -1 and the corner element 1 stay unscaled.
	EXPECT_FLOAT_EQ(e.exporter.unit_scale, 0.0254f);
	ASSERT_TRUE(e.exporter.export_node(e.db, "", e.path("leg")));
	const float *m = e.db.nodes[0].local;
	EXPECT_FLOAT_EQ(m[1], 1.0f);
	EXPECT_FLOAT_EQ(m[4], -1.0f);
	EXPECT_FLOAT_EQ(m[12], -0.254f);
	EXPECT_FLOAT_EQ(m[15], 1.0f);
}

} // namespace
