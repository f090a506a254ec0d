/*
 * Fills scene databases by hand and pairs each builder with the golden file that holds its text. A
 * parameterised test takes an entry of golden_scenes(), runs its build function on a database and
 * compares against golden_text() of the same entry, while golden_scene_name() labels the test. A
 * builder and its golden file therefore have to change together.
 */
#include "golden_scenes.h"

#include "scene_builders.h"
#include "test_support/files.h"

namespace kvx_scene_2013_test {
namespace {

void empty(SceneDatabase &) {}

void one_root(SceneDatabase &db)
{
	add_node(db, "root", "", identity());
	db.source_path = "d:/art/crate";
}

// Six floats at three per element make two elements of 12 bytes.
void position_stream(SceneDatabase &db)
{
	add_stream(find_or_make_geometry(db, "mesh").streams, {{"POSITION", 0, CT_FLOAT3}},
		{0, 0.5f, 1, -2, 3.25f, 100});
}

void skin_without_joints(SceneDatabase &db)
{
	// The translation sits in the last four cells, so 1.5 at index 13 is a move along y. The joint
	// list stays empty.
	set_matrix(
		find_or_make_skin(db, "body").bind_matrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1.5f, 0, 1});
}

void skin_with_joints(SceneDatabase &db)
{
	Skin &skin = find_or_make_skin(db, "arm");
	set_matrix(skin.bind_matrix, identity());
	skin.joints.resize(2);
	skin.joints[0].name = "hip";
	set_matrix(skin.joints[0].inv_bind_matrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1});
	skin.joints[1].name = "knee";
	set_matrix(skin.joints[1].inv_bind_matrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f, 0, 1});
}

// One triangle with an index stream for each of the two vertex streams, of which only the first is
// filled. lambert1 keeps an empty primitive list beside blinn2, which has one.
void material_without_primitives(SceneDatabase &db)
{
	Geometry &g = find_or_make_geometry(db, "crate");
	add_stream(g.streams, {{"POSITION", 0, CT_FLOAT3}}, {0, 0, 0, 1, 0, 0, 0, 1, 0});
	add_stream(g.streams, {{"TEXCOORD", 1, CT_FLOAT2}}, {0, 0, 1, 0, 0, 1});
	g.indices.size = 3;
	g.indices.type = TRIANGLE_LIST;
	g.indices.streams.resize(2);
	set_integers(g.indices.streams[0], {0, 1, 2});
	g.materials.resize(2);
	g.materials[0].name = "lambert1";
	g.materials[1].name = "blinn2";
	set_integers(g.materials[1].primitives, {0});
}

void animation(SceneDatabase &db)
{
	add_node(db, "root", "", identity());
	add_node(db, "lid", "root", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.5f, 0, 1});
	db.source_path = "scenes/box.mb";
	std::vector<float> samples = identity();
	const std::vector<float> moved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.1f, 1};
	// Two matrices back to back make 32 floats, one matrix for each of the two times below.
	samples.insert(samples.end(), moved.begin(), moved.end());
	db.animations.resize(2);
	Animation &sampled = db.animations[0];
	sampled.node = "root";
	sampled.parameter = "matrix";
	sampled.times.push_back(0.0f);
	sampled.times.push_back(float(1.0 / 30.0));
	fill_stream(sampled.stream, {{"local_tm", 0, CT_MATRIX4x4}}, samples);
	Animation &still = db.animations[1];
	still.node = "lid";
	still.parameter = "matrix";
	// A channel with no samples and no times: the track is described but holds no data.
	fill_stream(still.stream, {{"local_tm", 0, CT_MATRIX4x4}}, {});
}

void three_digit_exponent(SceneDatabase &db)
{
	// Not a usable transform: the cells are chosen for how they print. Under printf's %g, 0.0001
	// stays plain while 0.00001 takes an exponent, and 999999.7 rounds to 1e+06 at six digits.
	add_node(db, "root", "",
		{0.1f, 1e-07f, 1234567.0f, 1e6f, 1e-5f, -2.5e-10f, 123456789.0f, 3.0f, 0.0001f, 100000.0f, 1e38f,
			-0.5f, 1.0f / 3.0f, 999999.7f, 0.00012345678f, 0.0f});
}

void hierarchy(SceneDatabase &db)
{
	add_node(db, "b_root", "", identity());
	add_text(find_or_make_node(db, "b_root").geometries, "b_root");
	find_or_make_geometry(db, "b_root");
	// "child 1" is added before "a:child", so insertion order differs from sorted order.
	add_node(db, "child 1", "b_root", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1});
	add_node(db, "grand_child", "child 1", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1});
	add_node(db, "a:child", "b_root", identity());
	// The escape \xBC ends at the r only because r is no hex digit; a letter from a to f there
	// would be taken into the number.
	add_node(db, "W\xC3\xBCrfel", "", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -1, 0, 0, 1});
	db.source_path = "c:\\art\\W\xC3\xBCrfel \"v2\".mb";
}

void stream_edges(SceneDatabase &db)
{
	Geometry &g = find_or_make_geometry(db, "edges");
	add_stream(g.streams, {}, {});
	add_stream(g.streams, {{"NORMAL", 0xFFFFFFFFu, CT_FLOAT3}}, {});
	// Three channels interleaved in one element: 4 + 4 + 1 floats, 36 bytes.
	add_stream(g.streams, {{"COLOR", 0, CT_FLOAT4}, {"ROTATION", 2, CT_QUATERNION}, {"ALPHA", 0, CT_FLOAT1}},
		{0.25f, 0.5f, 0.75f, 1, 0, 0, 0, 1, 0.5f});
	g.indices.size = 0xFFFFFFFFu;
	g.indices.streams.resize(1);
	set_integers(g.smoothing, {1, 0xFFFFFFFFu});
	g.skin = "edges_skin";
}

} // namespace

const std::vector<GoldenScene> &golden_scenes()
{
	// Built on the first call, so the list is ready even when another file's test registration
	// asks for it during static initialisation.
	static const std::vector<GoldenScene> scenes = {
		{"empty.kvx", empty},
		{"one_root.kvx", one_root},
		{"position_stream.kvx", position_stream},
		{"skin_without_joints.kvx", skin_without_joints},
		{"skin_with_joints.kvx", skin_with_joints},
		{"material_without_primitives.kvx", material_without_primitives},
		{"animation.kvx", animation},
		{"three_digit_exponent.kvx", three_digit_exponent},
		{"hierarchy.kvx", hierarchy},
		{"stream_edges.kvx", stream_edges},
	};
	return scenes;
}

std::string golden_text(const char *file)
{
	return test_support::read_text(std::string(KVX_SCENE_GOLDEN_DIR "/") + file);
}

std::string golden_scene_name(const testing::TestParamInfo<GoldenScene> &info)
{
	// "one_root.kvx" becomes "one_root"; googletest does not accept a dot in a test name.
	const std::string file = info.param.file;
	return file.substr(0, file.find('.'));
}

} // namespace kvx_scene_2013_test
