#include "counting_allocator.h"
#include "scene_tree/scene_tree_serialization.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/memory/memory.h"
#include "support/memory_globals_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

using namespace gorvane;
using namespace scene_tree_sdk;
using gorvane_test::CountingAllocator;

namespace {

const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void set_matrix(Matrix &m, std::initializer_list<float> values)
{
	std::memset(m, 0, sizeof m);
	int i = 0;
	for (float v : values)
		m[i++] = v;
}

Node &add_node(SceneDatabase &db, const char *name, const char *parent, const float *local)
{
	Node &n = db.nodes.emplace_back();
	n.name.assign(name);
	n.parent.assign(parent);
	std::memcpy(n.local, local, sizeof n.local);
	return n;
}

Stream::Channel &add_channel(Stream &s, const char *name, uint32_t index, uint32_t type)
{
	Stream::Channel &c = s.channels.emplace_back();
	c.name.assign(name);
	c.index = index;
	c.type = type;
	return c;
}

void set_floats(Stream &s, uint32_t size, std::initializer_list<float> values)
{
	s.size = size;
	s.data.resize(values.size() * sizeof(float));
	std::memcpy(s.data.begin(), values.begin(), values.size() * sizeof(float));
}

void push_u32(vector<uint32_t> &v, std::initializer_list<uint32_t> values)
{
	for (uint32_t x : values)
		v.push_back(x);
}

class KvxWriterTest : public gorvane_test::MemoryGlobalsTest
{
protected:
	// The database as the file's text.
	std::string text(const SceneDatabase &db)
	{
		Allocator &a = memory_globals::default_allocator();
		DynamicConfigValue root(a);
		write_scene_database(db, root);
		StringStream out(a);
		generate_simplified_json(root, out, false);
		return std::string(out.c_str(), out.size());
	}

	CountingAllocator _sdk;
};

// A small scene with every rule of the format in view: a hierarchy, two colliding geometry names,
// an empty geometry, an empty index stream, an unnamed channel type, u32 values with the top bit
// set, quoted names, a zero bind matrix and two takes.
void build_fixture(SceneDatabase &db)
{
	db.source_path.assign("C:\\art\\scene \"a\".tsy");

	Node &arm = add_node(db, "arm", "root", IDENTITY);
	arm.geometries.push_back("arm.001");
	arm.geometries.push_back("arm");
	float root_local[16];
	std::memcpy(root_local, IDENTITY, sizeof root_local);
	root_local[12] = 0.1f;
	root_local[13] = -0.0f;
	root_local[14] = 2.5f;
	add_node(db, "root", "", root_local).children.push_back("arm");
	Matrix pivot;
	set_matrix(pivot, {1e20f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3e-5f});
	add_node(db, "pivot node", "", pivot);
	db.root_nodes.push_back("root");
	db.root_nodes.push_back("pivot node");

	Geometry &mesh = db.geometries.emplace_back();
	mesh.name.assign("arm.001");
	float *p = add_stream<float>(mesh, "POSITION", 0, CT_FLOAT3, 2);
	const float positions[] = {0, 1, 2, 0.5f, -1, 3};
	std::memcpy(p, positions, sizeof positions);
	float *uv = add_stream<float>(mesh, "TEXCOORD", 1, CT_FLOAT2, 1);
	uv[0] = 0.25f;
	uv[1] = 0.75f;
	mesh.indices.size = 3;
	push_u32(mesh.indices.streams.emplace_back().indices, {0, 1, 0xFFFFFFFFu});
	mesh.indices.streams.emplace_back();
	Geometry::Material &quoted = mesh.materials.emplace_back();
	quoted.name.assign("mat \"a\"");
	push_u32(quoted.primitives, {0, 0x80000000u});
	mesh.materials.emplace_back().name.assign("plain");
	mesh.smoothing.push_back(5u);
	mesh.skin.assign("arm_skin");

	db.geometries.emplace_back().name.assign("empty");

	Geometry &unknown = db.geometries.emplace_back();
	unknown.name.assign("arm");
	Stream &colour = unknown.streams.emplace_back();
	add_channel(colour, "COLOR", 0, 7);
	colour.size = 1;
	colour.stride = 2;
	colour.data.resize(2);
	colour.data[0] = colour.data[1] = 0;

	Skin &arm_skin = db.skins.emplace_back();
	arm_skin.name.assign("arm_skin");
	std::memcpy(arm_skin.bind_matrix, IDENTITY, sizeof IDENTITY);
	Skin::Joint &joint = arm_skin.joints.emplace_back();
	joint.name.assign("root");
	set_matrix(joint.inv_bind_matrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.1f, 0, -2.5f, 1});
	Skin &zero_skin = db.skins.emplace_back();
	zero_skin.name.assign("zero_skin");
	zero_skin.bind_matrix[0] = -0.0f;

	AnimationTake &take = db.animation_takes.emplace_back();
	take.name.assign("Take 001");
	Animation &moving = take.animations.emplace_back();
	moving.node.assign("root");
	moving.parameter.assign("matrix");
	moving.times.push_back(0.0f);
	moving.times.push_back(1.0f / 30.0f);
	add_channel(moving.stream, "local_tm", 0, CT_MATRIX4x4);
	moving.stream.stride = 64;
	moving.stream.size = 2;
	Matrix twice;
	set_matrix(twice, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0.5f, 0, 1});
	append_bytes(moving.stream.data, IDENTITY);
	append_bytes(moving.stream.data, twice);
	Animation &weight = take.animations.emplace_back();
	weight.node.assign("pivot node");
	weight.parameter.assign("matrix");
	add_channel(weight.stream, "weight", 0, CT_FLOAT1);
	weight.stream.stride = 4;
	set_floats(weight.stream, 1, {7.25f});

	AnimationTake &second = db.animation_takes.emplace_back();
	second.name.assign("Take 002");
	Animation &ignored = second.animations.emplace_back();
	ignored.node.assign("ignored");
	ignored.parameter.assign("matrix");
}

// Worked out from the format's rules: root members in slot order (animations 0, geometries 2,
// nodes 7, skins 14, source_path 18); "pivot node" (slot 4) before "root" (12); "arm.001" and
// "arm" share slot 13, so "arm" follows in the spill area; "empty" (16) has no members and is left
// out; "zero_skin" (8) before "arm_skin" (15).
const char *const FIXTURE_KVX =
    "\n"
    "animations = [ {\n"
    "\t\tnode = \"root\"\n"
    "\t\tstream = {\n"
    "\t\t\tdata = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 2 0 0 0 0 2 0 0 0 0 2 0 0 0.5 0 1 ]\n"
    "\t\t\tchannels = [ {\n"
    "\t\t\t\t\ttype = \"CT_MATRIX4x4\"\n"
    "\t\t\t\t\tname = \"local_tm\"\n"
    "\t\t\t\t\tindex = 0\n"
    "\t\t\t\t} ]\n"
    "\t\t\tsize = 2\n"
    "\t\t\tstride = 64\n"
    "\t\t}\n"
    "\t\ttimes = [ 0 0.033333335071802139 ]\n"
    "\t\tparameter = \"matrix\"\n"
    "\t} {\n"
    "\t\tnode = \"pivot node\"\n"
    "\t\tstream = {\n"
    "\t\t\tdata = [ 7.25 ]\n"
    "\t\t\tchannels = [ {\n"
    "\t\t\t\t\ttype = \"CT_FLOAT1\"\n"
    "\t\t\t\t\tname = \"weight\"\n"
    "\t\t\t\t\tindex = 0\n"
    "\t\t\t\t} ]\n"
    "\t\t\tsize = 1\n"
    "\t\t\tstride = 4\n"
    "\t\t}\n"
    "\t\tparameter = \"matrix\"\n"
    "\t} ]\n"
    "geometries = {\n"
    "\t\"arm.001\" = {\n"
    "\t\tstreams = [ {\n"
    "\t\t\t\tdata = [ 0 1 2 0.5 -1 3 ]\n"
    "\t\t\t\tchannels = [ {\n"
    "\t\t\t\t\t\ttype = \"CT_FLOAT3\"\n"
    "\t\t\t\t\t\tname = \"POSITION\"\n"
    "\t\t\t\t\t\tindex = 0\n"
    "\t\t\t\t\t} ]\n"
    "\t\t\t\tsize = 2\n"
    "\t\t\t\tstride = 12\n"
    "\t\t\t} {\n"
    "\t\t\t\tdata = [ 0.25 0.75 ]\n"
    "\t\t\t\tchannels = [ {\n"
    "\t\t\t\t\t\ttype = \"CT_FLOAT2\"\n"
    "\t\t\t\t\t\tname = \"TEXCOORD\"\n"
    "\t\t\t\t\t\tindex = 1\n"
    "\t\t\t\t\t} ]\n"
    "\t\t\t\tsize = 1\n"
    "\t\t\t\tstride = 8\n"
    "\t\t\t} ]\n"
    "\t\tskin = \"arm_skin\"\n"
    "\t\tmaterials = [ {\n"
    "\t\t\t\tname = \"mat \\\"a\\\"\"\n"
    "\t\t\t\tprimitives = [ 0 -2147483648 ]\n"
    "\t\t\t} {\n"
    "\t\t\t\tname = \"plain\"\n"
    "\t\t\t} ]\n"
    "\t\tindices = {\n"
    "\t\t\ttype = \"TRIANGLE_LIST\"\n"
    "\t\t\tstreams = [ [ 0 1 -1 ] null ]\n"
    "\t\t\tsize = 3\n"
    "\t\t}\n"
    "\t\tsmoothing = [ 5 ]\n"
    "\t}\n"
    "\tarm = {\n"
    "\t\tstreams = [ {\n"
    "\t\t\t\tchannels = [ {\n"
    "\t\t\t\t\t\ttype = \"<Unknown ChannelType>\"\n"
    "\t\t\t\t\t\tname = \"COLOR\"\n"
    "\t\t\t\t\t\tindex = 0\n"
    "\t\t\t\t\t} ]\n"
    "\t\t\t\tsize = 1\n"
    "\t\t\t\tstride = 2\n"
    "\t\t\t} ]\n"
    "\t}\n"
    "}\n"
    "nodes = {\n"
    "\t\"pivot node\" = {\n"
    "\t\tlocal = [ 1.0000000200408773e+20 0 0 0 0 0 0 0 0 0 0 0 0 0 0 2.9999999242136255e-05 ]\n"
    "\t}\n"
    "\troot = {\n"
    "\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0.10000000149011612 -0 2.5 1 ]\n"
    "\t\tchildren = {\n"
    "\t\t\tarm = {\n"
    "\t\t\t\tgeometries = [ \"arm.001\" \"arm\" ]\n"
    "\t\t\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]\n"
    "\t\t\t\tparent = \"root\"\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "}\n"
    "skins = {\n"
    "\tzero_skin = {\n"
    "\t}\n"
    "\tarm_skin = {\n"
    "\t\tbind_matrix = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]\n"
    "\t\tjoints = [ {\n"
    "\t\t\t\tname = \"root\"\n"
    "\t\t\t\tinv_bind_matrix = [ 1 0 0 0 0 1 0 0 0 0 1 0 -0.10000000149011612 0 -2.5 1 ]\n"
    "\t\t\t} ]\n"
    "\t}\n"
    "}\n"
    "source_path = \"C:\\\\art\\\\scene \\\"a\\\".tsy\"\n";

} // namespace

TEST_F(KvxWriterTest, fixture_scene_gives_the_worked_out_text)
{
	{
		SceneDatabase db(&_sdk);
		build_fixture(db);
		EXPECT_EQ(text(db), FIXTURE_KVX);
	}
	EXPECT_EQ(_sdk.live_blocks(), 0u);
}

TEST_F(KvxWriterTest, empty_database_is_only_the_source_path)
{
	SceneDatabase db(&_sdk);
	EXPECT_EQ(text(db), "\nsource_path = \"\"\n");
	db.source_path.assign("C:\\scenes\\a.tsy");
	EXPECT_EQ(text(db), "\nsource_path = \"C:\\\\scenes\\\\a.tsy\"\n");
}

TEST_F(KvxWriterTest, a_lone_empty_geometry_leaves_an_empty_geometries_object)
{
	SceneDatabase db(&_sdk);
	db.geometries.emplace_back().name.assign("nothing");
	EXPECT_EQ(text(db), "\ngeometries = {\n}\nsource_path = \"\"\n");
}

TEST_F(KvxWriterTest, a_first_take_without_animations_writes_no_animations)
{
	SceneDatabase db(&_sdk);
	db.animation_takes.emplace_back();
	Animation &later = db.animation_takes.emplace_back().animations.emplace_back();
	later.node.assign("n");
	add_channel(later.stream, "v", 0, CT_FLOAT1);
	later.stream.stride = 4;
	set_floats(later.stream, 1, {1});
	EXPECT_EQ(text(db), "\nsource_path = \"\"\n");
}

TEST_F(KvxWriterTest, keys_are_bare_only_when_made_of_letters_digits_and_underscores)
{
	struct Case
	{
		const char *name;
		const char *key;
	} cases[] = {
	    {"Node_01", "Node_01"},
	    {"two words", "\"two words\""},
	    {"a.b", "\"a.b\""},
	    {"q\"uote", "\"q\\\"uote\""},
	    {"back\\slash", "\"back\\\\slash\""},
	    {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
	};
	for (const Case &c : cases) {
		SceneDatabase db(&_sdk);
		add_node(db, c.name, "", IDENTITY);
		db.root_nodes.push_back(c.name);
		EXPECT_EQ(text(db), std::string("\nnodes = {\n\t") + c.key +
		                        " = {\n\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]\n\t}\n}\nsource_path = \"\"\n")
		    << c.name;
	}
}
