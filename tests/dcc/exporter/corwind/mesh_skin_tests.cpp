/*
 * Checks how meshes and skins are exported, both when the host misbehaves and when the scene
 * itself is unusual. The parameterized tests inject one fault into a host call and compare the
 * exact end of the log, while others edit the loaded scene and export it by command. The remaining
 * tests build a DirectExport and inspect the geometry, streams and skins in its database instead
 * of the written file. Scene edits come before the export, and a DirectExport is built only once
 * the plug-in is initialized.
 */
#include "export_fixture.h"

using namespace corwind_standin;
using namespace scene_tree_sdk;

namespace {

const char NODE_FAILED[] = "Failed exporting node.\n";
const char SKIN_FAILED[] = "Failed exporting skin\n";

// One host call to disturb and the log tail it must cause. There are two kinds of case: a status
// of 1 with has_result false makes the call itself fail, while status 0 with has_result true lets
// it succeed but hand back a chosen number, such as index 5 from get_triangle.
struct FaultCase
{
	const char *scene;
	const char *call;
	const char *node;
	int status;
	bool has_result;
	// Copied into the fault in each case, but meant to count only where has_result is true; the
	// other rows fill it with 0.
	int result;
	// The log lines that end the export, in order.
	const char *ending;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.call << "@" << c.node; }

Fault fault_of(const FaultCase &c)
{
	Fault f;
	f.status = c.status;
	f.has_result = c.has_result;
	f.result = c.result;
	return f;
}

class FaultLines : public CorwindExport, public ::testing::WithParamInterface<FaultCase>
{};

// Runs one faulty export through the command and checks that it fails, that the log ends in
// exactly the expected lines, and that nothing was written. Text before the ending is not
// compared, so a case needs to list only the lines from the failure onward, with as much before
// them as it wants to pin.
TEST_P(FaultLines, fail_the_export_with_the_exact_lines_and_no_file)
{
	const FaultCase &c = GetParam();
	load(c.scene);
	initialize();
	// Set after initialize, so that registration runs undisturbed and only the export meets the
	// fault.
	set_fault(c.call, c.node, fault_of(c));
	std::string path = out("fault.kvx");
	EXPECT_EQ(export_command("-f " + path).code(), 1);
	std::string log = messages_text();
	std::string ending = c.ending;
	// This has to stop the test on a short log, because the subtraction below would wrap round and
	// substr would throw instead of reporting the log.
	ASSERT_GE(log.size(), ending.size()) << log;
	EXPECT_EQ(log.substr(log.size() - ending.size()), ending) << log;
	// The failure must come before serializing begins, so neither the target nor its .partial
	// companion may exist.
	EXPECT_EQ(log.find("Serializing"), std::string::npos);
	EXPECT_FALSE(file_exists(path));
	EXPECT_FALSE(file_exists(path + ".partial"));
}

// Joins the given line to the closing node line as adjacent string literals, so the line argument
// must itself be a literal and carry no final newline.
#define MESH_FAULT(call, node, status, has, result, line) \
	FaultCase \
	{ \
		"shaded_mesh", call, node, status, has, result, \
			line "\n" \
				 "Failed exporting node.\n" \
	}
// As above for the skinned scene, with the skin line before the node line because the failure is
// reported first by the skin step and then by the node that contains it.
#define SKIN_FAULT(call, node, status, has, result, line) \
	FaultCase \
	{ \
		"skinned_strip", call, node, status, has, result, \
			line "\n" \
				 "Failed exporting skin\n" \
				 "Failed exporting node.\n" \
	}

// The index cases return success with a number their channel must reject. For get_triangle both
// ends are tried: 5 lies past the last position and -1 below the first.
INSTANTIATE_TEST_SUITE_P(Mesh, FaultLines,
	::testing::Values(MESH_FAULT("get_points", "panelShape", 1, false, 0,
						  " - Mesh\n  - Geometry\nFailed retrieving points."),
		MESH_FAULT("get_normals", "", 1, false, 0, "  - Geometry\nFailed retrieving normals."),
		MESH_FAULT("has_valid_triangulation", "panelShape", 1, false, 0,
			"  - Topology\nPolygon does not have valid triangulation!"),
		MESH_FAULT(
			"num_triangles", "", 1, false, 0, "  - Topology\nFailed extracting num_triangles from polygon"),
		MESH_FAULT("get_triangle", "", 0, true, 5, "Index out of range for position-channel!"),
		MESH_FAULT("get_triangle", "", 0, true, -1, "Index out of range for position-channel!"),
		MESH_FAULT("normal_index", "", 0, true, 2, "Index out of range for normal-channel!"),
		MESH_FAULT("tangent_index", "", 0, true, 2, "Index out of range for binormal-channel!"),
		// One tangent but two binormals: the second polygon's tangent id 1 fits only the binormals.
		MESH_FAULT("get_tangents", "", 0, true, 1, "Index out of range for tangent-channel!"),
		MESH_FAULT("get_color_index", "", 1, false, 0, "Mesh has broken color indices!"),
		MESH_FAULT("get_color_index", "", 0, true, 2, "Index out of range for color-channel!"),
		MESH_FAULT("get_uv_index", "", 1, false, 0, "polygon.get_uv_index() Failed for uv-set: map1!"),
		MESH_FAULT("get_uv_index", "", 0, true, 5, "Index out of range for uv-channel: map1!"),
		MESH_FAULT(
			"get_connected_shaders", "", 1, false, 0, "  - Materials\nFailed retrieving material mapping"),
		MESH_FAULT("find_plug:surfaceShader", "blueSG", 1, false, 0, "Failed retrieving surface shader"),
		MESH_FAULT("connected_to", "", 1, false, 0, "Failed querying connected materials from shader"),
		MESH_FAULT("CorwindDependNodeFn", "blue", 1, false, 0,
			"Unable to construct dependency node from material.")));

// The comparison is exact, so the carriage return after the Skin heading in the first case is part
// of the expected text. The last two cases put 7 and 5 on either side of the strip's six vertices.
INSTANTIATE_TEST_SUITE_P(Skin, FaultLines,
	::testing::Values(SKIN_FAULT("CorwindSkinClusterFn", "", 1, false, 0,
						  "  - Skin\r\nFailed constructing CorwindSkinClusterFn from CorwindObject"),
		SKIN_FAULT(
			"influence_objects", "", 1, false, 0, "Failed getting influence objects from skin cluster"),
		SKIN_FAULT(
			"find_plug:geomMatrix", "", 1, false, 0, "Failed looking up geomMatrix plug from skin cluster"),
		SKIN_FAULT("find_plug:bindPreMatrix", "", 1, false, 0, "Failed looking up bindPreMatrix plug"),
		SKIN_FAULT(
			"index_for_influence_object", "", 1, false, 0, "Failed looking up index_for_influence_object"),
		SKIN_FAULT(
			"get_value", "stripSkin", 1, false, 0, "Failed reading geomMatrix of the skin of node: strip"),
		SKIN_FAULT("get_weights", "", 1, false, 0, "Failed reading the skin weights of vertex 0"),
		// The input shape walks more, or fewer, vertices than the geometry has.
		SKIN_FAULT("CorwindGeometryIterator", "stripShapeOrig", 0, true, 7,
			"Number of vertices does not match number of skinned vertices."),
		SKIN_FAULT("CorwindGeometryIterator", "stripShapeOrig", 0, true, 5,
			"Number of vertices does not match number of skinned vertices.")));

// The heading for the second arm is part of the expected text, which shows that the clash is found
// when the renamed child is reached, after its parent has taken the name.
TEST_F(CorwindExport, a_child_named_like_its_parent_fails_the_export)
{
	load("hierarchy");
	scene().find("hand")->name = "arm";
	initialize();
	EXPECT_EQ(export_command("-f " + out("dup.kvx")).code(), 1);
	std::string log = messages_text();
	EXPECT_NE(log.find("Exporting Node: arm\nA node with name: arm already found.\nFailed exporting node.\n"),
		std::string::npos)
		<< log;
	EXPECT_FALSE(file_exists(out("dup.kvx")));
}

// Only the duplicate line and the node failure are matched, so the test does not depend on which
// of the two nodes is exported first.
TEST_F(CorwindExport, a_name_already_in_the_database_fails_the_export)
{
	load("hierarchy");
	scene().find("lamp")->name = "leg";
	initialize();
	EXPECT_EQ(export_command("-f " + out("dup.kvx")).code(), 1);
	EXPECT_NE(messages_text().find("A node with name: leg already found.\nFailed exporting node.\n"),
		std::string::npos);
}

// The shading list is empty here but the query for it succeeds, which gives a different line from
// the get_connected_shaders fault in the table above.
TEST_F(CorwindExport, a_mesh_without_shading_groups_fails)
{
	load("shaded_mesh");
	scene().find("panelShape")->mesh->shading.clear();
	initialize();
	EXPECT_EQ(export_command("-f " + out("m.kvx")).code(), 1);
	EXPECT_NE(messages_text().find("  - Materials\nNo materials assigned to mesh\nFailed exporting node.\n"),
		std::string::npos);
}

// Tries the counts on both sides of one: no material, then two.
TEST_F(CorwindExport, a_shading_group_needs_exactly_one_material)
{
	load("shaded_mesh");
	corwind_standin::Node *group = scene().find("redSG");
	for (std::vector<corwind_standin::Node *> materials : {std::vector<corwind_standin::Node *>{},
			 std::vector<corwind_standin::Node *>{scene().find("red"), scene().find("blue")}}) {
		group->surface_shader = materials;
		// Without this the second round could pass on the line logged by the first.
		host().messages.clear();
		// One initialization serves both rounds; the plug-in stays loaded while the group's
		// materials change.
		if (!_loaded)
			initialize();
		EXPECT_EQ(export_command("-f " + out("m.kvx")).code(), 1);
		EXPECT_NE(
			messages_text().find("Number of materials in shader not equal to one\nFailed exporting node.\n"),
			std::string::npos);
	}
}

TEST_F(CorwindExport, a_mesh_without_points_or_normals_fails_with_a_line)
{
	load("shaded_mesh");
	initialize();
	// Status 0 with a result of 0: the call succeeds but reports no points, which must be told
	// apart from a failed call.
	set_fault("get_points", "", Fault{0, true, 0});
	EXPECT_EQ(export_command("-f " + out("m.kvx")).code(), 1);
	EXPECT_NE(messages_text().find("Mesh has no points.\nFailed exporting node.\n"), std::string::npos);
	// The points fault has to go, so that the second export can fail only for its normals.
	clear_faults();
	host().messages.clear();
	set_fault("get_normals", "", Fault{0, true, 0});
	EXPECT_EQ(export_command("-f " + out("m.kvx")).code(), 1);
	EXPECT_NE(messages_text().find("Mesh has no normals.\nFailed exporting node.\n"), std::string::npos);
}

TEST_F(CorwindExport, more_than_four_influences_fail_the_skin)
{
	load("skinned_strip");
	SkinData &skin = *scene().find("stripSkin")->skin;
	corwind_standin::Node *joint2 = scene().find("joint2");
	// Two joints added to the strip's three make five influences. Each gets a logical index, 10
	// and 11, and its bind matrix is stored under that same index.
	for (unsigned i = 0; i < 2; ++i) {
		corwind_standin::Node *extra = scene().add("extra" + std::to_string(i), NodeKind::Transform, joint2);
		skin.influences.push_back({extra, 10 + i});
		skin.bind_pre[10 + i] = identity();
	}
	// Every vertex needs a weight for each of the five influences; the padding is zero, so the
	// other vertices gain no new influence.
	for (auto &w : skin.weights)
		w.resize(5, 0.0f);
	// Vertex 3 now uses five equal weights that still add up to 1, one influence more than the
	// four allowed.
	skin.weights[3] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
	initialize();
	EXPECT_EQ(export_command("-f " + out("s.kvx")).code(), 1);
	EXPECT_NE(messages_text().find(
				  "Exporter does not support skins with more than four influencing bones per vertex.\n"
				  "Failed exporting skin\nFailed exporting node.\n"),
		std::string::npos)
		<< messages_text();
}

// With every weight at zero the export must still succeed, and the file must hold no trace of the
// skin: no skins block, no blend channels and no skin reference on the geometry.
TEST_F(CorwindExport, a_skin_without_weights_leaves_the_mesh_unskinned)
{
	load("skinned_strip");
	for (auto &w : scene().find("stripSkin")->skin->weights)
		std::fill(w.begin(), w.end(), 0.0f);
	initialize();
	ASSERT_EQ(export_command("-f " + out("s.kvx")).code(), 0) << messages_text();
	EXPECT_NE(messages_text().find("Skin has no weighted vertex; exporting the mesh without skin.\n"),
		std::string::npos);
	std::string text = read_text(out("s.kvx"));
	EXPECT_EQ(text.find("skins"), std::string::npos);
	EXPECT_EQ(text.find("BLEND"), std::string::npos);
	EXPECT_EQ(text.find("skin ="), std::string::npos);
}

TEST_F(CorwindExport, every_uv_set_keeps_its_own_flag_beyond_32_sets)
{
	load("shaded_mesh");
	MeshData &mesh = *scene().find("panelShape")->mesh;
	// Sets 0 and 2 have uvs; 3 to 34 are empty, so set 32 and 34 alias exported sets modulo 32.
	for (int s = 3; s < 35; ++s)
		mesh.uv_sets.push_back({"empty" + std::to_string(s), {}, {}});
	initialize();
	DirectExport e;
	ASSERT_TRUE(e.export_mesh("panel")) << e.log.c_str();
	const Geometry &g = e.db.geometries[0];
	// Eight streams are position, normal, tangent and binormal, then colour and alpha, then uv
	// sets 0 and 2. The empty sets must add none.
	EXPECT_EQ(g.streams.size(), 8u);
	ASSERT_EQ(g.indices.streams.size(), g.streams.size());
	// Each index stream must have one entry per triangle corner, so a set mixed up with another by
	// its flag would show here as a wrong length.
	for (const Indices::Stream &s : g.indices.streams)
		EXPECT_EQ(s.indices.size(), g.indices.size);
	// The last stream keeps the set's own number 2, although it is only the second uv stream
	// exported.
	EXPECT_EQ(g.streams[7].channels[0].index, 2u);
}

TEST_F(CorwindExport, a_quad_gives_two_consecutive_triangles_in_its_material)
{
	load("shaded_mesh");
	initialize();
	DirectExport e;
	ASSERT_TRUE(e.export_mesh("panel"));
	const Geometry &g = e.db.geometries[0];
	// Nine indices are three triangles: two from the quad and one more. The quad's pair is
	// numbered 0 and 1 in the red material.
	EXPECT_EQ(g.indices.size, 9u);
	ASSERT_EQ(g.materials.size(), 2u);
	EXPECT_STREQ(g.materials[0].name.c_str(), "red");
	ASSERT_EQ(g.materials[0].primitives.size(), 2u);
	EXPECT_EQ(g.materials[0].primitives[1], 1u);
	// The uv-missing line comes once, after the topology.
	std::string log = messages_text();
	size_t first = log.find("Mesh is lacking uv-mapping");
	EXPECT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("Mesh is lacking uv-mapping", first + 1), std::string::npos);
	EXPECT_LT(log.find("  - Topology"), first);
	EXPECT_GT(log.find("  - Materials"), first);
}

// Both streams go, from eight down to six, and the index streams must drop by the same two to stay
// paired with them.
TEST_F(CorwindExport, alpha_without_colour_channels_exports_neither_stream)
{
	load("shaded_mesh");
	scene().find("panelShape")->mesh->color_sets[0].rgb = false;
	initialize();
	DirectExport e;
	ASSERT_TRUE(e.export_mesh("panel"));
	for (const Stream &s : e.db.geometries[0].streams) {
		EXPECT_STRNE(s.channels[0].name.c_str(), "COLOR");
		EXPECT_STRNE(s.channels[0].name.c_str(), "ALPHA");
	}
	EXPECT_EQ(e.db.geometries[0].streams.size(), 6u);
	EXPECT_EQ(e.db.geometries[0].indices.streams.size(), 6u);
}

TEST_F(CorwindExport, the_skin_cluster_lookup_finds_the_first_cluster_of_each_mesh)
{
	build_skinned_strip(scene(), "a", 1);
	build_skinned_strip(scene(), "b", 2);
	build_skinned_strip(scene(), "c", 1);
	// b's cluster also names a's shape, after a's own cluster did.
	SkinData &b = *scene().find("b_skin")->skin;
	// If a later cluster replaced an earlier one, the query for a would return b_skin and
	// bShapeOrig.
	b.outputs.push_back({7, scene().find("aShape"), scene().find("bShapeOrig")});
	// c's shape is deformed by nothing.
	scene().find("c_skin")->skin->outputs.clear();
	initialize();
	DirectExport e;
	// One exporter answers all three queries, asked in the reverse of the order in which the
	// strips were built.
	for (const char *name : {"c", "b", "a"}) {
		CorwindDagPath path;
		CorwindDagPath::get_a_path_to(object_of(scene().find(name)), path);
		CorwindObject cluster, input;
		bool found = e.exporter.find_skin_cluster(path, cluster, input);
		if (std::string(name) == "c") {
			EXPECT_FALSE(found);
			continue;
		}
		ASSERT_TRUE(found);
		EXPECT_EQ(cluster, object_of(scene().find(std::string(name) + "_skin")));
		EXPECT_EQ(input, object_of(scene().find(std::string(name) + "ShapeOrig")));
	}
}

TEST_F(CorwindExport, influence_numbers_follow_the_cluster_order_and_weights_are_kept)
{
	load("skinned_strip");
	initialize();
	DirectExport e;
	ASSERT_TRUE(e.export_mesh("strip")) << e.log.c_str();
	const Geometry &g = e.db.geometries[0];
	ASSERT_EQ(g.streams.size(), 4u);
	const Stream &weights = g.streams[2];
	const Stream &indices = g.streams[3];
	EXPECT_STREQ(weights.channels[0].name.c_str(), "BLENDWEIGHTS");
	EXPECT_EQ(weights.channels[0].type, uint32_t(CT_FLOAT2));
	// Two floats per vertex, so the values of vertex v start at 2 * v: vertex 2 is at 4 and 5,
	// vertex 0 at 0 and 1.
	const float *w = reinterpret_cast<const float *>(&weights.data[0]);
	const float *i = reinterpret_cast<const float *>(&indices.data[0]);
	// Vertex 2: (0.7, 0, 0.3) over three influences.
	EXPECT_FLOAT_EQ(w[4], 0.7f);
	EXPECT_FLOAT_EQ(w[5], 0.3f);
	// The zero weight in the middle is dropped, but the numbers still count every influence of the
	// cluster, so the second entry is 2 and not 1.
	EXPECT_FLOAT_EQ(i[4], 0.0f);
	EXPECT_FLOAT_EQ(i[5], 2.0f);
	// Vertex 0: one influence, then zero.
	EXPECT_FLOAT_EQ(w[1], 0.0f);
	// An unused slot holds influence 0 with weight 0, so it adds nothing.
	EXPECT_FLOAT_EQ(i[1], 0.0f);
	ASSERT_EQ(e.db.skins.size(), 1u);
	const Skin &skin = e.db.skins[0];
	ASSERT_EQ(skin.joints.size(), 3u);
	// The joint sits at position 2, which is what the blend indices refer to, although its bind
	// matrix is stored under logical index 5.
	EXPECT_STREQ(skin.joints[2].name.c_str(), "joint2");
	// Taken at logical index 5, in metres.
	EXPECT_FLOAT_EQ(skin.joints[2].inv_bind_matrix[12], -2.0f);
	EXPECT_FLOAT_EQ(skin.bind_matrix[13], 0.1f);
	// The geometry refers to its skin by name, here the same name as the exported transform.
	EXPECT_STREQ(g.skin.c_str(), "strip");
}

} // namespace
