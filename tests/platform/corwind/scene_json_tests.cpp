#include "corwind/standin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corwind_standin;

namespace {

class SceneJson : public ::testing::Test
{
protected:
	void SetUp() override { reset(); }
	void TearDown() override { reset(); }
};

TEST_F(SceneJson, samples_load)
{
	for (const char *sample : {"hierarchy", "shaded_mesh", "skinned_strip"}) {
		std::string error;
		EXPECT_TRUE(load_scene(std::string(CORWIND_SAMPLES_DIR) + "/" + sample + ".json", error)) << error;
	}
	// The last one is in place.
	const Scene &s = host().scene;
	ASSERT_NE(s.find("stripSkin"), nullptr);
	EXPECT_EQ(s.find("stripSkin")->skin->outputs[0].index, 3u);
	// An influence's logical index is separate from its position in the list: the third entry has
	// index 5.
	EXPECT_EQ(s.find("stripSkin")->skin->influences[2].logical, 5u);
	EXPECT_EQ(s.internal_unit, CorwindDistance::kCentimeters);
}

TEST_F(SceneJson, a_description_sets_the_scene_fields)
{
	std::string error;
	ASSERT_TRUE(load_scene_text(R"({"file": "/x.cwa", "unit": "mm", "playback": {"min": 1, "max": 2},
		"animation_end": 3, "selection": ["b"],
		"nodes": [{"name": "a", "keys": [{"time": 0, "translate": [1, 2, 3]}, {"time": 2, "translate": [3, 2, 1]}]},
		          {"name": "b", "parent": "a", "visible": false, "default": true},
		          {"name": "bShape", "type": "mesh", "parent": "b", "points": [[0, 0, 0]],
		           "polygons": [{"vertices": [0, 0, 0, 0]}]}]})",
		"inline", error))
		<< error;
	const Scene &s = host().scene;
	EXPECT_EQ(s.file, "/x.cwa");
	EXPECT_EQ(s.internal_unit, CorwindDistance::kMillimeters);
	// The end of the animation is independent of the playback range, whose maximum here is 2.
	EXPECT_EQ(s.end_time, 3.0);
	// The description gives no current time; it comes out as the playback minimum.
	EXPECT_EQ(s.current_time, 1.0);
	// Time 1 lies halfway between the keys at 0 and 2, so x is halfway from 1 to 3. Element 12 of
	// the flat matrix is the x translation.
	EXPECT_EQ(s.find("a")->local_at(1)[12], 2.0);
	EXPECT_FALSE(s.find("b")->visible);
	EXPECT_TRUE(s.find("b")->default_node);
	ASSERT_EQ(s.selection.size(), 1u);
	// A quad without triangles is fanned.
	EXPECT_EQ(s.find("bShape")->mesh->polygons[0].triangles.size(), 2u);
}

// One row of the table: a description that must be refused, and the complete message expected for
// it.
struct BadCase
{
	const char *text;
	const char *error;
};

// googletest finds this by its name and signature when it prints a parameter, so a failing row is
// shown by its expected message.
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.error; }

class BadSceneJson : public ::testing::TestWithParam<BadCase>
{
protected:
	// The test expects an empty scene after the failure, so nodes left by an earlier test would
	// break it.
	void SetUp() override { reset(); }
};

TEST_P(BadSceneJson, names_the_file_and_the_place)
{
	std::string error;
	EXPECT_FALSE(load_scene_text(GetParam().text, "bad.json", error));
	// The whole message is compared, so a change of wording or of the reported place has to be
	// made in the table too.
	EXPECT_EQ(error, GetParam().error);
	// A refused description leaves no nodes behind, even where the fault is in a later node and
	// the earlier ones were well formed.
	EXPECT_TRUE(host().scene.nodes.empty());
}

// Syntax errors are placed by line and column, the others by a path into the document such as
// /nodes/0/parent, with indices counted from 0. Parents may be named before they are defined, so
// in the two-node cycle the first link is accepted and the error is placed at node 1, whose parent
// closes the loop. In the weight rows there is one influence, hence one number per row, and two
// vertices, hence two rows.
INSTANTIATE_TEST_SUITE_P(Table, BadSceneJson,
	::testing::Values(BadCase{"{\n  \"nodes\": [\n  }",
						  "bad.json: line 3, column 3: syntax error while parsing value - unexpected '}'; "
						  "expected '[', '{', or a literal"},
		BadCase{"[]", "bad.json: at /: expected an object"},
		BadCase{"{}", "bad.json: at /: missing \"nodes\""},
		BadCase{R"({"nodes": [{"name": "a", "parent": "b"}]})",
			"bad.json: at /nodes/0/parent: no node named \"b\""},
		BadCase{R"({"nodes": [{"name": "a", "matrix": [1, 2]}]})",
			"bad.json: at /nodes/0/matrix: expected 16 numbers"},
		BadCase{R"({"nodes": [{"name": "a", "type": "camera"}]})",
			"bad.json: at /nodes/0/type: unknown node type \"camera\" (transform, mesh, shading_group, "
			"material or skin_cluster)"},
		BadCase{R"({"unit": "parsec", "nodes": []})",
			"bad.json: at /unit: unknown unit \"parsec\" (in, ft, yd, mi, mm, cm, km or m)"},
		BadCase{R"({"nodes": [{"name": "s", "type": "mesh"}]})",
			"bad.json: at /nodes/0: a mesh needs a parent transform"},
		BadCase{
			R"({"nodes": [{"name": "a"}, {"name": "s", "type": "mesh", "parent": "a", "polygons": [{"vertices": [0, 1, 2], "triangles": [[0, 1, 5]]}]}]})",
			"bad.json: at /nodes/1/polygons/0/triangles/0: corner 5 is not a corner of the polygon"},
		BadCase{R"({"nodes": [{"name": "a", "parent": "b"}, {"name": "b", "parent": "a"}]})",
			"bad.json: at /nodes/1/parent: \"a\" is below \"b\""},
		BadCase{R"({"nodes": [{"name": "a", "keys": [{"time": 1}, {"time": 1}]}]})",
			"bad.json: at /nodes/0/keys/1/time: key times must increase"},
		// A cycle that only second parents close.
		BadCase{
			R"({"nodes": [{"name": "r"}, {"name": "a", "parent": ["r", "b"]}, {"name": "b", "parent": ["r", "a"]}]})",
			"bad.json: at /nodes/2/parent: \"a\" is below \"b\""},
		BadCase{R"({"nodes": [{"name": "a", "parent": ["a"]}]})",
			"bad.json: at /nodes/0/parent: \"a\" is below \"a\""},
		// Misspelt keys, at every level.
		BadCase{R"({"nodez": [], "nodes": []})", "bad.json: at /nodez: unknown key"},
		BadCase{
			R"({"playback": {"min": 0, "mx": 1}, "nodes": []})", "bad.json: at /playback/mx: unknown key"},
		BadCase{R"({"nodes": [{"name": "a", "translat": [1, 2, 3]}]})",
			"bad.json: at /nodes/0/translat: unknown key"},
		BadCase{R"({"nodes": [{"name": "m", "type": "material", "parent": "x"}]})",
			"bad.json: at /nodes/0/parent: unknown key"},
		BadCase{R"({"nodes": [{"name": "a", "keys": [{"time": 0, "translation": [1, 2, 3]}]}]})",
			"bad.json: at /nodes/0/keys/0/translation: unknown key"},
		BadCase{
			R"({"nodes": [{"name": "a"}, {"name": "s", "type": "mesh", "parent": "a", "polygons": [{"vertice": [0, 1, 2]}]}]})",
			"bad.json: at /nodes/1/polygons/0/vertice: unknown key"},
		// Shading that names polygons the mesh does not have.
		BadCase{
			R"({"nodes": [{"name": "g", "type": "shading_group"}, {"name": "a"}, {"name": "s", "type": "mesh", "parent": "a", "points": [[0, 0, 0]], "polygons": [{"vertices": [0, 0, 0]}], "shading": [{"group": "g", "polygons": [0, 99]}]}]})",
			"bad.json: at /nodes/2/shading/0/polygons/1: no polygon 99 in the mesh"},
		BadCase{
			R"({"nodes": [{"name": "g", "type": "shading_group"}, {"name": "a"}, {"name": "s", "type": "mesh", "parent": "a", "points": [[0, 0, 0]], "polygons": [{"vertices": [0, 0, 0]}], "shading": [{"group": "g", "polygons": [-3]}]}]})",
			"bad.json: at /nodes/2/shading/0/polygons/0: no polygon -3 in the mesh"},
		// Weight rows must match the influences and the deformed mesh's vertices.
		BadCase{
			R"({"nodes": [{"name": "j"}, {"name": "a"}, {"name": "s", "type": "mesh", "parent": "a", "points": [[0, 0, 0], [1, 0, 0]]}, {"name": "k", "type": "skin_cluster", "outputs": [{"output": "s", "input": "s"}], "influences": [{"node": "j"}], "weights": [[1], [0.5, 0.5]]}]})",
			"bad.json: at /nodes/3/weights/1: expected 1 numbers"},
		BadCase{
			R"({"nodes": [{"name": "j"}, {"name": "a"}, {"name": "s", "type": "mesh", "parent": "a", "points": [[0, 0, 0], [1, 0, 0]]}, {"name": "k", "type": "skin_cluster", "outputs": [{"output": "s", "input": "s"}], "influences": [{"node": "j"}], "weights": [[1]]}]})",
			"bad.json: at /nodes/3/weights: expected 2 rows, one per vertex of \"s\""},
		BadCase{R"({"nodes": [{"name": "a", "translate": ["nan", 0, 0]}]})",
			"bad.json: at /nodes/0/translate/0: expected a number (or \"NaN\", \"Infinity\", "
			"\"-Infinity\")"}));

// JSON has no literals for these values, so they are given as strings. The spelling is exact: the
// table above has "nan" refused.
TEST_F(SceneJson, non_finite_numbers_are_written_as_texts)
{
	std::string error;
	ASSERT_TRUE(load_scene_text(R"({"playback": {"min": "-Infinity", "max": "Infinity"},
		"nodes": [{"name": "a", "translate": ["NaN", "Infinity", "-Infinity"]}]})",
		"inline", error))
		<< error;
	const Scene &s = host().scene;
	EXPECT_EQ(s.min_time, -std::numeric_limits<double>::infinity());
	EXPECT_EQ(s.max_time, std::numeric_limits<double>::infinity());
	const Matrix m = s.find("a")->local_at(0);
	// NaN compares unequal even to itself, so an equality check could not pass here.
	EXPECT_TRUE(std::isnan(m[12]));
	EXPECT_EQ(m[13], std::numeric_limits<double>::infinity());
	EXPECT_EQ(m[14], -std::numeric_limits<double>::infinity());
}

TEST_F(SceneJson, a_chain_of_100000_levels_loads_and_is_walked_path_by_path)
{
	// Deep enough that a loader or walk recursing once per level could exhaust the stack.
	const unsigned depth = 100000;
	// The first node has no parent, so it is written outside the loop; the loop then hangs each
	// node under the one before it.
	std::string text = "{\"nodes\": [{\"name\": \"n0\"}";
	for (unsigned i = 1; i < depth; ++i)
		text +=
			", {\"name\": \"n" + std::to_string(i) + "\", \"parent\": \"n" + std::to_string(i - 1) + "\"}";
	text += "]}";
	std::string error;
	ASSERT_TRUE(load_scene_text(text, "chain", error)) << error;

	unsigned visited = 0;
	CorwindDagPath path;
	for (CorwindDagIterator it(CorwindDagIterator::kDepthFirst, 110); !it.is_done(); it.next()) {
		ASSERT_TRUE(it.get_path(path).ok());
		// In a chain each step goes one level down, so the path's length equals the number of
		// nodes visited so far.
		ASSERT_EQ(path.length(), ++visited);
	}
	EXPECT_EQ(visited, depth);
	EXPECT_EQ(path.last()->name, "n99999");
	CorwindDagPath first;
	// A path built upwards from the node alone must equal the one the iterator reached from the
	// top. This holds because no node here has a second parent.
	ASSERT_TRUE(CorwindDagPath::get_a_path_to(object_of(path.last()), first).ok());
	EXPECT_TRUE(first == path);
	// Dropping the last node leaves a path that ends at its parent.
	path.pop();
	EXPECT_EQ(path.last()->name, "n99998");
}

TEST_F(SceneJson, an_unreadable_file_is_named)
{
	std::string error;
	EXPECT_FALSE(load_scene("/nonexistent/scene.json", error));
	// This message has no "at" part, since there is no place in the document to name.
	EXPECT_EQ(error, "/nonexistent/scene.json: cannot be read");
}

} // namespace
