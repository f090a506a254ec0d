#include "corwind/standin.h"

#include <gtest/gtest.h>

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
	EXPECT_EQ(s.end_time, 3.0);
	EXPECT_EQ(s.current_time, 1.0);
	EXPECT_EQ(s.find("a")->local_at(1)[12], 2.0);
	EXPECT_FALSE(s.find("b")->visible);
	EXPECT_TRUE(s.find("b")->default_node);
	ASSERT_EQ(s.selection.size(), 1u);
	// A quad without triangles is fanned.
	EXPECT_EQ(s.find("bShape")->mesh->polygons[0].triangles.size(), 2u);
}

struct BadCase
{
	const char *text;
	const char *error;
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.error; }

class BadSceneJson : public ::testing::TestWithParam<BadCase>
{
protected:
	void SetUp() override { reset(); }
};

TEST_P(BadSceneJson, names_the_file_and_the_place)
{
	std::string error;
	EXPECT_FALSE(load_scene_text(GetParam().text, "bad.json", error));
	EXPECT_EQ(error, GetParam().error);
	EXPECT_TRUE(host().scene.nodes.empty());
}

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
			"bad.json: at /nodes/0/keys/1/time: key times must increase"}));

TEST_F(SceneJson, an_unreadable_file_is_named)
{
	std::string error;
	EXPECT_FALSE(load_scene("/nonexistent/scene.json", error));
	EXPECT_EQ(error, "/nonexistent/scene.json: cannot be read");
}

} // namespace
