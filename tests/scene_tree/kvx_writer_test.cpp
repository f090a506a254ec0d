/*
 * Builds small scene databases in memory, has the serializer turn them into a config value tree,
 * prints that tree as simplified JSON and compares the text, mostly character by character. One
 * test also writes the text to disk and compares it with a stored file. Object members come out in
 * the slot order of their container, not in the order they were set, so the expected texts depend
 * on that order. Scene data lives in a counting allocator, while the tree and the printed text use
 * the default one.
 */
#include "counting_allocator.h"
#include "scene_tree/scene_file.h"
#include "scene_tree/scene_tree_serialization.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory.h"
#include "support/memory_globals_fixture.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using namespace gorvane;
using namespace scene_tree_sdk;
using gorvane_test::CountingAllocator;

namespace {

// Kept as an array so that sizeof gives the full 64 bytes, which is also the stride of the matrix
// streams below.
const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Clears the matrix first, so a shorter list leaves the remaining elements 0. The list may hold at
// most 16 values. Since m is a reference to an array, sizeof m covers the whole matrix.
void set_matrix(Matrix &m, std::initializer_list<float> values)
{
	std::memset(m, 0, sizeof m);
	int i = 0;
	for (float v : values)
		m[i++] = v;
}

// local must point to 16 floats. The reference returned is good only until the next node is added,
// because growing the list may move its elements.
Node &add_node(SceneDatabase &db, const char *name, const char *parent, const float *local)
{
	Node &n = db.nodes.emplace_back();
	n.name.assign(name);
	n.parent.assign(parent);
	std::memcpy(n.local, local, sizeof n.local);
	return n;
}

// Leaves the stream's size and stride for the caller to set. The type is a plain number so that
// tests can also pass one without a name, such as 7.
Stream::Channel &add_channel(Stream &s, const char *name, uint32_t index, uint32_t type)
{
	Stream::Channel &c = s.channels.emplace_back();
	c.name.assign(name);
	c.index = index;
	c.type = type;
	return c;
}

// size counts elements, not floats, and data holds bytes: 3 elements given as 9 floats make 36
// bytes, which fits a stride of 12.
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
	// The text of the root that `fill` makes.
	template <class Fill> std::string printed(Fill fill)
	{
		// The tree and the stream end with this call, so the text is copied into a std::string
		// before returning.
		Allocator &a = memory_globals::default_allocator();
		DynamicConfigValue root(a);
		fill(root);
		StringStream out(a);
		generate_simplified_json(root, out, false);
		return std::string(out.c_str(), out.size());
	}

	// The database as the file's text.
	std::string text(const SceneDatabase &db)
	{
		return printed([&](DynamicConfigValue &root) { write_scene_database(db, root); });
	}

	// One object written by `write` as member "x" of a root, as text.
	template <class Write> std::string member_text(Write write)
	{
		// Indexing makes the member "x" in the new root, so the writer starts from an unused value
		// and its output can be read without the rest of a database around it.
		return printed([&](DynamicConfigValue &root) { write(root["x"]); });
	}

	// As a member of the fixture it outlives the databases and streams that the test bodies
	// declare, which give their memory back to it when they end.
	CountingAllocator _sdk;
};

// A small scene with every rule of the format in view: a hierarchy, two colliding geometry names,
// an empty geometry, an empty index stream, an unnamed channel type, u32 values with the top bit
// set, quoted names, a zero bind matrix and two takes.
void build_fixture(SceneDatabase &db)
{
	// The backslashes and quotes make the path exercise string escaping. Throughout this function
	// each reference is finished with before the list it points into grows again.
	db.source_path.assign("C:\\art\\scene \"a\".tsy");

	Node &arm = add_node(db, "arm", "root", IDENTITY);
	arm.geometries.push_back("arm.001");
	arm.geometries.push_back("arm");
	// The translation picks values that are easy to lose in text: 0.1f has no exact binary form,
	// and -0.0f must keep its sign.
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
	// add_stream returns the start of the new element data: two elements of three floats, hence
	// six positions. The pointer is used up before the next stream is added.
	float *p = add_stream<float>(mesh, "POSITION", 0, CT_FLOAT3, 2);
	const float positions[] = {0, 1, 2, 0.5f, -1, 3};
	std::memcpy(p, positions, sizeof positions);
	float *uv = add_stream<float>(mesh, "TEXCOORD", 1, CT_FLOAT2, 1);
	uv[0] = 0.25f;
	uv[1] = 0.75f;
	mesh.indices.size = 3;
	// The top-bit value is stored unsigned but printed signed, so 0xFFFFFFFF reads as -1 in the
	// file. The second index stream stays empty and pairs with TEXCOORD, as this one pairs with
	// POSITION.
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
	// The translation is the negative of the one in the node "root": 0.1 becomes -0.1 and 2.5
	// becomes -2.5.
	set_matrix(joint.inv_bind_matrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.1f, 0, -2.5f, 1});
	Skin &zero_skin = db.skins.emplace_back();
	zero_skin.name.assign("zero_skin");
	// Negative zero is neither below nor above zero, so this skin still counts as having no bind
	// matrix.
	zero_skin.bind_matrix[0] = -0.0f;

	AnimationTake &take = db.animation_takes.emplace_back();
	take.name.assign("Take 001");
	Animation &moving = take.animations.emplace_back();
	moving.node.assign("root");
	moving.parameter.assign("matrix");
	moving.times.push_back(0.0f);
	moving.times.push_back(1.0f / 30.0f);
	add_channel(moving.stream, "local_tm", 0, CT_MATRIX4x4);
	// One matrix is 16 floats of 4 bytes, so the stride is 64, and the size of 2 gives one matrix
	// for each of the two times.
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

	// Only the first take is written. The name "ignored" makes it obvious in the text if this one
	// ever gets through.
	AnimationTake &second = db.animation_takes.emplace_back();
	second.name.assign("Take 002");
	Animation &ignored = second.animations.emplace_back();
	ignored.node.assign("ignored");
	ignored.parameter.assign("matrix");
}

// fixture.kvx beside this file holds the text worked out by hand from the format's rules: root
// members in slot order (animations 0, geometries 2, nodes 7, skins 14, source_path 18); "pivot
// node" (slot 4) before "root" (12); "arm.001" and "arm" share slot 13, so "arm" follows in the
// spill area; "empty" (16) has no members and is left out; "zero_skin" (8) before "arm_skin" (15).
std::string fixture_kvx()
{
	// The path is joined at compile time from two adjacent literals, so the macro has to expand to
	// a string literal.
	std::vector<char> bytes = test_support::read_file(SCENE_TREE_TEST_DATA "/fixture.kvx");
	return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST_F(KvxWriterTest, fixture_scene_gives_the_worked_out_file)
{
	test_support::ScratchFolder folder;
	const std::string path = folder / "fixture.kvx";
	{
		// The database lives in an inner block so that it is destroyed before the allocator is
		// asked for live blocks; a remaining block then means that a container kept memory.
		SceneDatabase db(&_sdk);
		build_fixture(db);
		const std::string kvx = text(db);
		FileSystem fs("");
		// write_scene_file returns null on success, and otherwise a value that the failed
		// assertion prints.
		ASSERT_EQ(write_scene_file(fs, path.c_str(), kvx.data(), uint32_t(kvx.size()),
					  memory_globals::default_allocator()),
			nullptr);
	}
	EXPECT_EQ(_sdk.live_blocks(), 0u);
	std::vector<char> written = test_support::read_file(path);
	const std::string expected = fixture_kvx();
	// Rules out an empty expected text, so that two empty files can't pass as equal.
	ASSERT_FALSE(expected.empty());
	EXPECT_EQ(std::string(written.begin(), written.end()), expected);
}

// source_path is written even when empty, while lists without entries leave no member at all. Each
// backslash in the path is doubled in the text.
TEST_F(KvxWriterTest, empty_database_is_only_the_source_path)
{
	SceneDatabase db(&_sdk);
	EXPECT_EQ(text(db), "\nsource_path = \"\"\n");
	db.source_path.assign("C:\\scenes\\a.tsy");
	EXPECT_EQ(text(db), "\nsource_path = \"C:\\\\scenes\\\\a.tsy\"\n");
}

// The geometry has a name but no content, so it is dropped, yet the surrounding object stays. That
// differs from a database with no geometries, where the member is missing altogether.
TEST_F(KvxWriterTest, a_lone_empty_geometry_leaves_an_empty_geometries_object)
{
	SceneDatabase db(&_sdk);
	db.geometries.emplace_back().name.assign("nothing");
	EXPECT_EQ(text(db), "\ngeometries = {\n}\nsource_path = \"\"\n");
}

// The second take holds a complete animation, so the missing member shows that the writer does not
// search for the first take with content.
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

// A space, dot, quote, backslash or non-ASCII byte each force quotes around the key. Inside them,
// quote and backslash gain a backslash, while the two bytes of the UTF-8 letter pass through
// unchanged.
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
		EXPECT_EQ(text(db),
			std::string("\nnodes = {\n\t") + c.key +
				" = {\n\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]\n\t}\n}\nsource_path = \"\"\n")
			<< c.name;
	}
}

// Floats are widened to double before printing, so 17 digits expose the stored value: 0.1f gives
// 0.10000000149011612, and 123456789 gives 123456792, the nearest float. The value 1e-40f is below
// the normal float range and must not turn into 0. For u32, 0x7FFFFFFF is the last value that
// stays positive; 0x80000000 prints as -2147483648.
TEST_F(KvxWriterTest, numbers_take_the_percent_17g_form_and_u32_reads_signed)
{
	Geometry g(&_sdk);
	push_u32(g.smoothing, {0xFFFFFFFFu, 5, 0x7FFFFFFFu, 0x80000000u, 0});
	float *v = add_stream<float>(g, "X", 0, CT_FLOAT4, 2);
	const float values[] = {0.5f, 0.1f, -0.0f, 1.0f, 1e-40f, 123456789.0f, -3.25e-7f, 65504.0f};
	std::memcpy(v, values, sizeof values);
	SceneDatabase db(&_sdk);
	EXPECT_EQ(member_text([&](DynamicConfigValue &x) { write_geometry(db, g, x); }),
		"\nx = {\n"
		"\tstreams = [ {\n"
		"\t\t\tdata = [ 0.5 0.10000000149011612 -0 1 9.9999461011147596e-41 123456792 "
		"-3.2500000202162482e-07 65504 ]\n"
		"\t\t\tchannels = [ {\n"
		"\t\t\t\t\ttype = \"CT_FLOAT4\"\n"
		"\t\t\t\t\tname = \"X\"\n"
		"\t\t\t\t\tindex = 0\n"
		"\t\t\t\t} ]\n"
		"\t\t\tsize = 2\n"
		"\t\t\tstride = 16\n"
		"\t\t} ]\n"
		"\tsmoothing = [ -1 5 2147483647 -2147483648 0 ]\n"
		"}\n");
}

// The channels are interleaved, with a stride of 8 + 4 = 12 bytes: the first element gives 1 2 for
// POSITION and 3 for ALPHA, then the second starts at 4. The output is one flat list without marks
// between elements or channels.
TEST_F(KvxWriterTest, stream_data_runs_element_by_element_through_the_channels)
{
	Stream s(&_sdk);
	add_channel(s, "POSITION", 0, CT_FLOAT2);
	add_channel(s, "ALPHA", 0, CT_FLOAT1);
	s.stride = 12;
	set_floats(s, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
	const std::string text = member_text([&](DynamicConfigValue &x) { write_stream(s, x); });
	EXPECT_NE(text.find("\tdata = [ 1 2 3 4 5 6 7 8 9 ]\n"), std::string::npos) << text;

	// Matrices get no nesting either: two of them come out as 32 numbers in a row.
	Stream m(&_sdk);
	add_channel(m, "local_tm", 0, CT_MATRIX4x4);
	m.stride = 64;
	m.size = 2;
	append_bytes(m.data, IDENTITY);
	append_bytes(m.data, IDENTITY);
	const std::string matrices = member_text([&](DynamicConfigValue &x) { write_stream(m, x); });
	EXPECT_NE(matrices.find("\tdata = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]\n"),
		std::string::npos)
		<< matrices;
}

TEST_F(KvxWriterTest, a_stream_without_channels_or_with_short_data_has_no_data)
{
	// Without channels there is nothing to say how the bytes should be read, so only size and
	// stride are written, although size claims two elements.
	Stream bare(&_sdk);
	bare.size = 2;
	bare.stride = 0;
	EXPECT_EQ(member_text([&](DynamicConfigValue &x) { write_stream(bare, x); }),
		"\nx = {\n\tsize = 2\n\tstride = 0\n}\n");
	// Two elements of 12 bytes need 24, but five floats give only 20. The data member is then left
	// out whole, not cut to the first element, while size still says 2.
	Stream shorter(&_sdk);
	add_channel(shorter, "POSITION", 0, CT_FLOAT3);
	shorter.stride = 12;
	set_floats(shorter, 2, {1, 2, 3, 4, 5});
	const std::string text = member_text([&](DynamicConfigValue &x) { write_stream(shorter, x); });
	EXPECT_EQ(text.find("data"), std::string::npos) << text;
	EXPECT_NE(text.find("\tsize = 2\n"), std::string::npos) << text;
}

// A vertex stream of no elements is left out of the file together with the index stream at its
// position, so the index streams still line up with the vertex streams.
TEST_F(KvxWriterTest, a_stream_of_no_elements_is_left_out_with_its_index_stream)
{
	Geometry g(&_sdk);
	add_stream<float>(g, "POSITION", 0, CT_FLOAT1, 1)[0] = 4.0f;
	// Has a channel and a stride but no elements, since its size is left at its initial value. It
	// sits between two filled streams, so a writer that dropped only the last entry would be
	// caught.
	Stream &empty = g.streams.emplace_back();
	add_channel(empty, "TEXCOORD", 0, CT_FLOAT2);
	empty.stride = 8;
	add_stream<float>(g, "TEXCOORD", 1, CT_FLOAT1, 1)[0] = 6.0f;
	g.indices.size = 1;
	// The values 10, 11 and 12 mark positions 0, 1 and 2. Dropping the vertex stream at position 1
	// has to take 11 with it, leaving 10 beside the value 4 and 12 beside the value 6.
	push_u32(g.indices.streams.emplace_back().indices, {10});
	push_u32(g.indices.streams.emplace_back().indices, {11});
	push_u32(g.indices.streams.emplace_back().indices, {12});
	SceneDatabase db(&_sdk);
	const std::string text = member_text([&](DynamicConfigValue &x) { write_geometry(db, g, x); });
	EXPECT_NE(text.find("\t\tstreams = [ [ 10 ] [ 12 ] ]\n"), std::string::npos) << text;
	EXPECT_NE(text.find("data = [ 4 ]"), std::string::npos) << text;
	EXPECT_NE(text.find("data = [ 6 ]"), std::string::npos) << text;
	EXPECT_EQ(text.find("\"TEXCOORD\"\n\t\t\t\t\t\tindex = 0"), std::string::npos) << text;
}

// Covers a missing name both among the roots and among a node's children. Nothing is written in
// its place, and a node whose only child is missing gets no children member, not even an empty
// one.
TEST_F(KvxWriterTest, names_without_a_node_are_skipped)
{
	SceneDatabase db(&_sdk);
	add_node(db, "kept", "", IDENTITY).children.push_back("lost_child");
	db.root_nodes.push_back("lost");
	db.root_nodes.push_back("kept");
	EXPECT_EQ(text(db),
		"\nnodes = {\n\tkept = {\n\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]\n\t}\n}\n"
		"source_path = \"\"\n");
}

// The writer's test amounts to "less than or greater than 0". NaN and both zeros fail it, and
// there is no tolerance, so even 1e-30 makes the matrix appear.
TEST_F(KvxWriterTest, bind_matrix_is_written_when_an_element_is_below_or_above_zero)
{
	struct Case
	{
		float element;
		bool written;
	} cases[] = {{0.0f, false}, {-0.0f, false}, {__builtin_nanf(""), false}, {1e-30f, true}, {-2.0f, true}};
	for (const Case &c : cases) {
		Skin skin(&_sdk);
		// A new skin's matrix is all zeros, so this single element decides the result.
		skin.bind_matrix[7] = c.element;
		const std::string text = member_text([&](DynamicConfigValue &x) { write_skin(skin, x); });
		EXPECT_EQ(text.find("bind_matrix") != std::string::npos, c.written) << c.element << text;
		// The skin still becomes an object when its matrix is left out; the six characters
		// compared are the line break and the opening of "x".
		EXPECT_EQ(text.substr(0, 6), "\nx = {") << text;
	}
}

// Types 0 to 5 have names in that order. Anything above, up to the largest u32, gets the
// placeholder text and not a null pointer, so the name can be written without a check.
TEST_F(KvxWriterTest, type_names)
{
	const char *const names[] = {
		"CT_FLOAT1", "CT_FLOAT2", "CT_FLOAT3", "CT_FLOAT4", "CT_MATRIX4x4", "CT_QUATERNION"};
	for (uint32_t t = 0; t < 6; ++t)
		EXPECT_STREQ(channel_type_name(t), names[t]);
	for (uint32_t t : {6u, 7u, 15u, 0xFFFFFFFFu})
		EXPECT_STREQ(channel_type_name(t), "<Unknown ChannelType>");
	EXPECT_STREQ(primitive_type_name(TRIANGLE_LIST), "TRIANGLE_LIST");
	EXPECT_STREQ(primitive_type_name(1), "<Unknown PrimitiveType>");
}

TEST_F(KvxWriterTest, write_scene_database_replaces_what_the_value_held)
{
	Allocator &a = memory_globals::default_allocator();
	DynamicConfigValue root(a);
	// Pushing a number first makes the root an array, so the writer has to change its kind as well
	// as drop its content.
	root.push().set_number(1);
	SceneDatabase db(&_sdk);
	write_scene_database(db, root);
	EXPECT_TRUE(root.is_object());
	// Comparing with a std::string compares characters, not pointers.
	EXPECT_EQ(root.find("source_path")->to_string_unsafe(), std::string());
}
