// Every failure line of the node, mesh and skin export, reached through the stand-in's faults or a
// scene made for it: the export fails with the exact text, then "Failed exporting node.", and no
// file is written.

#include "export_fixture.h"

using namespace corwind_standin;

namespace {

// One fault to set before the export. The fields go to set_fault in this order.
struct Injected
{
	// The name of a host call or a function set's constructor. For find_plug the plug's name
	// follows a colon, so that one lookup can fail while the others still work.
	const char *call;
	// The node the fault is meant for, such as red or arm.
	const char *node;
	Fault fault;
};

// A Fault left at its defaults makes the call report failure; no result is forced.
Fault fails() { return Fault{}; }
// A call that succeeds with a forced result.
Fault answers(int result) { return Fault{kCorwindSuccess, true, result}; }

// One row of the tables below: the scene to export, what goes wrong in it, and the log text that
// must come of it.
struct FaultCase
{
	const char *scene; // a sample's name, or a JSON description (starting with '{')
	// Empty where the scene itself is what makes the export fail.
	std::vector<Injected> faults;
	// Compared as a whole, so it has to hold the tail lines too, from the innermost failure
	// outwards.
	const char *text; // the failure lines, as the end of the export log shows them
};

// A mesh with five influences on one vertex, or none, or no shading.
const char FIVE_BONES[] = R"({"nodes": [
	{"name": "m", "type": "material"}, {"name": "sg", "type": "shading_group", "surface_shader": ["m"]},
	{"name": "j0"}, {"name": "j1"}, {"name": "j2"}, {"name": "j3"}, {"name": "j4"},
	{"name": "t"},
	{"name": "tShape", "type": "mesh", "parent": "t", "points": [[0,0,0],[1,0,0],[0,1,0]], "normals": [[0,0,1]],
	 "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}], "shading": [{"group": "sg", "polygons": [0]}]},
	{"name": "tOrig", "type": "mesh", "parent": "t", "intermediate": true, "points": [[0,0,0],[1,0,0],[0,1,0]],
	 "normals": [[0,0,1]], "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}]},
	{"name": "skin", "type": "skin_cluster", "outputs": [{"output": "tShape", "input": "tOrig"}],
	 "influences": [{"node": "j0"}, {"node": "j1"}, {"node": "j2"}, {"node": "j3"}, {"node": "j4"}],
	 "bind_pre_matrix": [{"logical": 0, "translate": [0,0,0]}, {"logical": 1, "translate": [0,0,0]},
	  {"logical": 2, "translate": [0,0,0]}, {"logical": 3, "translate": [0,0,0]}, {"logical": 4, "translate": [0,0,0]}],
	 "weights": [[0.2,0.2,0.2,0.2,0.2],[1,0,0,0,0],[1,0,0,0,0]]}]})";

// A skin cluster that is connected to both shapes but lists no joints. The mesh part is complete,
// with material and shading, so the export gets through it and fails only in the skin.
const char NO_INFLUENCES[] = R"({"nodes": [
	{"name": "m", "type": "material"}, {"name": "sg", "type": "shading_group", "surface_shader": ["m"]},
	{"name": "t"},
	{"name": "tShape", "type": "mesh", "parent": "t", "points": [[0,0,0],[1,0,0],[0,1,0]], "normals": [[0,0,1]],
	 "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}], "shading": [{"group": "sg", "polygons": [0]}]},
	{"name": "tOrig", "type": "mesh", "parent": "t", "intermediate": true, "points": [[0,0,0],[1,0,0],[0,1,0]],
	 "normals": [[0,0,1]], "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}]},
	{"name": "skin", "type": "skin_cluster", "outputs": [{"output": "tShape", "input": "tOrig"}]}]})";

// The skin has a joint and its bind matrix, so the checks on influences and plugs pass. What is
// left to fail is the search for a weight above 0, as no vertex is given one.
const char NO_WEIGHTS[] = R"({"nodes": [
	{"name": "m", "type": "material"}, {"name": "sg", "type": "shading_group", "surface_shader": ["m"]},
	{"name": "j0"}, {"name": "t"},
	{"name": "tShape", "type": "mesh", "parent": "t", "points": [[0,0,0],[1,0,0],[0,1,0]], "normals": [[0,0,1]],
	 "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}], "shading": [{"group": "sg", "polygons": [0]}]},
	{"name": "tOrig", "type": "mesh", "parent": "t", "intermediate": true, "points": [[0,0,0],[1,0,0],[0,1,0]],
	 "normals": [[0,0,1]], "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}]},
	{"name": "skin", "type": "skin_cluster", "outputs": [{"output": "tShape", "input": "tOrig"}],
	 "influences": [{"node": "j0"}], "bind_pre_matrix": [{"logical": 0, "translate": [0,0,0]}]}]})";

// A valid triangle with no shading group at all: the mapping can be read, but it is empty.
const char UNSHADED[] = R"({"nodes": [{"name": "t"},
	{"name": "tShape", "type": "mesh", "parent": "t", "points": [[0,0,0],[1,0,0],[0,1,0]], "normals": [[0,0,1]],
	 "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}]}]})";

// Here the polygon does belong to a shading group, but nothing is connected as its surface shader.
// That makes zero materials where exactly one is required, a different line from a mesh without
// any group.
const char NO_SHADER[] = R"({"nodes": [{"name": "sg", "type": "shading_group"}, {"name": "t"},
	{"name": "tShape", "type": "mesh", "parent": "t", "points": [[0,0,0],[1,0,0],[0,1,0]], "normals": [[0,0,1]],
	 "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}], "shading": [{"group": "sg", "polygons": [0]}]}]})";

// The two nodes called x have different parents, so the host accepts them. The export still
// refuses the second: a name has to be unique in the whole scene, not only among siblings.
const char TWIN_NAMES[] = R"({"nodes": [{"name": "a"}, {"name": "b"}, {"name": "x", "parent": "a"},
	{"name": "x", "parent": "b"}]})";

// NaN is written as a string because JSON has no number for it. A single bad component is enough
// to refuse the node.
const char NOT_FINITE_NODE[] = R"({"nodes": [{"name": "a", "translate": [0, "NaN", 0]}]})";

// Only the z of the second point is infinite. The message names the transform t, not the shape
// tShape that holds the point.
const char NOT_FINITE_POINT[] = R"({"nodes": [{"name": "m", "type": "material"},
	{"name": "sg", "type": "shading_group", "surface_shader": ["m"]}, {"name": "t"},
	{"name": "tShape", "type": "mesh", "parent": "t", "points": [[0,0,0],[1,0,"Infinity"],[0,1,0]],
	 "normals": [[0,0,1]], "polygons": [{"vertices": [0,1,2], "normals": [0,0,0]}],
	 "shading": [{"group": "sg", "polygons": [0]}]}]})";

const char SKIN_TAIL[] = "Failed exporting skin\nFailed exporting node.\n";
const char NODE_TAIL[] = "Failed exporting node.\n";

// Joins the host fixture to gtest's parameters, so each FaultCase runs as a test of its own with a
// fresh session, and no fault has to be taken back by hand.
class ExportFaults : public Export2013, public ::testing::WithParamInterface<FaultCase>
{};

} // namespace

// One body serves every table: load the scene, set the faults, export by command, then check the
// status, the folder and the last message. A new failure line needs only a new row.
TEST_P(ExportFaults, fail_the_export_with_their_line_and_write_nothing)
{
	const FaultCase &c = GetParam();
	initialize();
	// A sample's name cannot be mistaken for a description, as the descriptions all start with a
	// brace.
	if (c.scene[0] == '{')
		load_text(c.scene);
	else
		load(c.scene);
	for (const Injected &i : c.faults)
		set_fault(i.call, i.node, i.fault);
	// Taken after loading, so that only messages of the export itself count below.
	const size_t before = host().messages.size();
	EXPECT_EQ(export_command("-f " + out("x.kvx")).code(), 1);
	EXPECT_FALSE(file_exists(out("x.kvx")));
	// The side file of the safe write must be gone too, not just the final one.
	EXPECT_FALSE(file_exists(out("x.kvx.partial")));
	// Without a new message, the last one in the list would be left from before the export, and
	// the comparison would judge the wrong text; with an empty list there would be no last one to
	// read. Hence ASSERT, which stops the test here.
	ASSERT_GT(host().messages.size(), before);
	// The lines not shown at once come with the final display.
	const std::string last = host().messages.back().text;
	// Equality, not a search: an extra line, or one missing from the tail, fails the case. The
	// messages since the export began are printed to show how far it got.
	EXPECT_EQ(last, c.text) << messages_since(before);
}

// The forced numbers sit at the edge of what the sample holds. A triangle corner of 5 is past its
// positions, while 4 is a valid position but no corner of the polygon, so it gets through the
// first check and fails at the normal index. The binormal channel is checked before the tangent
// one: a tangent index of 2 is told as a binormal error, and only with get_binormals failing,
// which by itself does not stop the export, does the tangent line appear.
INSTANTIATE_TEST_SUITE_P(Mesh, ExportFaults,
	::testing::Values(FaultCase{"shaded_mesh", {{"get_points", "", fails()}},
						  "Failed retrieving points.\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"get_normals", "", fails()}},
			"Failed retrieving normals.\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"has_valid_triangulation", "", fails()}},
			"Polygon does not have valid triangulation!\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"num_triangles", "", fails()}},
			"Failed extracting num_triangles from polygon\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"get_triangle", "", answers(5)}},
			"Index out of range for position-channel!\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"normal_index", "", answers(2)}},
			"Index out of range for normal-channel!\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"tangent_index", "", answers(2)}},
			"Index out of range for binormal-channel!\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"get_binormals", "", fails()}, {"tangent_index", "", answers(2)}},
			"Index out of range for tangent-channel!\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"get_color_index", "", fails()}},
			"Mesh has broken color indices!\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"get_color_index", "", answers(2)}},
			"Index out of range for color-channel!\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"get_uv_index", "", fails()}},
			"polygon.get_uv_index() Failed for uv-set: map1!\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"get_uv_index", "", answers(5)}},
			"Index out of range for uv-channel: map1!\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"get_connected_shaders", "", fails()}},
			"Failed retrieving material mapping\nFailed exporting node.\n"},
		FaultCase{UNSHADED, {}, "No materials assigned to mesh\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"find_plug:surfaceShader", "", fails()}},
			"Failed retrieving surface shader\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"connected_to", "", fails()}},
			"Failed querying connected materials from shader\nFailed exporting node.\n"},
		FaultCase{NO_SHADER, {}, "Number of materials in shader not equal to one\nFailed exporting node.\n"},
		FaultCase{"shaded_mesh", {{"CorwindDependNodeFn", "red", fails()}},
			"Unable to construct dependency node from material.\nFailed exporting node.\n"},
		// A corner the host names outside its polygon: -1, which no host call takes.
		FaultCase{"shaded_mesh", {{"get_triangle", "", answers(4)}},
			"Failed retrieving the normal index of a polygon corner.\nFailed exporting node.\n"},
		// The shading lists a polygon the walk never met.
		FaultCase{"shaded_mesh", {{"get_connected_shaders", "", answers(1)}},
			"Failed retrieving material mapping\nFailed exporting node.\n"},
		FaultCase{NOT_FINITE_POINT, {},
			"Mesh t has positions that are not finite numbers or too many of them.\nFailed exporting "
			"node.\n"}));

// A skin failure is told three times, from the inside out: the cause, then the skin, then the
// node. The limit is four joints a vertex, and in FIVE_BONES the first vertex alone exceeds it,
// with five weights of 0.2. The forced 7 is the vertex count of the input shape, more than the
// positions read from the mesh.
INSTANTIATE_TEST_SUITE_P(Skin, ExportFaults,
	::testing::Values(FaultCase{"skinned_strip", {{"CorwindSkinClusterFn", "", fails()}},
						  "Failed constructing CorwindSkinClusterFn from CorwindObject\nFailed exporting "
						  "skin\nFailed exporting node.\n"},
		FaultCase{"skinned_strip", {{"influence_objects", "", fails()}},
			"Failed getting influence objects from skin cluster\nFailed exporting skin\nFailed exporting "
			"node.\n"},
		FaultCase{"skinned_strip", {{"find_plug:geomMatrix", "", fails()}},
			"Failed looking up geomMatrix plug from skin cluster\nFailed exporting skin\nFailed exporting "
			"node.\n"},
		FaultCase{"skinned_strip", {{"find_plug:bindPreMatrix", "", fails()}},
			"Failed looking up bindPreMatrix plug\nFailed exporting skin\nFailed exporting node.\n"},
		FaultCase{"skinned_strip", {{"index_for_influence_object", "", fails()}},
			"Failed looking up index_for_influence_object\nFailed exporting skin\nFailed exporting node.\n"},
		FaultCase{FIVE_BONES, {},
			"Exporter does not support skins with more than four influencing bones per vertex.\nFailed "
			"exporting "
			"skin\nFailed exporting node.\n"},
		// More vertices on the input shape than positions were read.
		FaultCase{"skinned_strip", {{"CorwindGeometryIterator", "", answers(7)}},
			"The skin's input shape has more vertices than the mesh has positions\nFailed exporting "
			"skin\nFailed "
			"exporting node.\n"},
		FaultCase{NO_INFLUENCES, {},
			"Skin cluster has no influence objects\nFailed exporting skin\nFailed exporting node.\n"},
		FaultCase{NO_WEIGHTS, {},
			"The skin of t has no vertex with a weight above 0\nFailed exporting skin\nFailed exporting "
			"node.\n"}));

// Not every case here ends with the node line. A selection that cannot be read stops the export
// outside the export of any node, so its own line stands alone, and the two validation failures
// leave the final display empty. For these the exit status and the absent file carry the proof.
INSTANTIATE_TEST_SUITE_P(Node, ExportFaults,
	::testing::Values(
		FaultCase{TWIN_NAMES, {}, "A node with name: x already found.\nFailed exporting node.\n"},
		FaultCase{NOT_FINITE_NODE, {},
			"Node a has a transform that is not a finite number.\nFailed exporting node.\n"},
		// The validation pass fails without a line of its own: only the final (empty) display.
		FaultCase{"hierarchy", {{"CorwindDagIterator", "", fails()}}, ""},
		FaultCase{"hierarchy", {{"get_path", "arm", fails()}}, ""},
		FaultCase{"hierarchy", {{"get_active_selection_list", "", fails()}},
			"Failed reading the active selection.\n"}));
