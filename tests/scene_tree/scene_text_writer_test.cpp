// The text written straight from the database against the value tree's text, byte for byte, in
// blocks smaller than a number, of an odd size, and larger than most texts.

#include "counting_allocator.h"
#include "scene_tree/scene_text_writer.h"
#include "scene_tree/scene_tree_serialization.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/memory/memory.h"
#include "support/memory_globals_fixture.h"
#include "support/test_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace gorvane;
using namespace scene_tree_sdk;

namespace scene_text_test {
namespace {

// The identity matrix. Records start with zeroed matrices, so the helpers copy this in where a
// usable transform is wanted.
const float UNIT[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float NAN_F = std::numeric_limits<float>::quiet_NaN();
const float INF_F = std::numeric_limits<float>::infinity();

// An empty parent makes the node a root and lists it in root_nodes. Otherwise only the parent's
// name is stored; child() also lists the node with its parent. The reference holds until the next
// node is added, since growing db.nodes may move its elements.
Node &node(SceneDatabase &db, const std::string &name, const std::string &parent)
{
	Node &n = db.nodes.emplace_back();
	n.name.assign(name.c_str());
	n.parent.assign(parent.c_str());
	std::memcpy(n.local, UNIT, sizeof n.local);
	if (parent.empty())
		db.root_nodes.push_back(name.c_str());
	return n;
}

// Adds the child to the parent already in db.
Node &child(SceneDatabase &db, const std::string &name, const std::string &parent)
{
	// The parent must exist, as find_node gives null for an unknown name. Its list is extended
	// before the new node is added, because adding may move the parent.
	find_node(db, parent.c_str())->children.push_back(name.c_str());
	return node(db, name, parent);
}

Geometry &geometry(SceneDatabase &db, const char *name)
{
	Geometry &g = db.geometries.emplace_back();
	g.name.assign(name);
	return g;
}

void floats_stream(Geometry &g, const char *name, uint32_t index, ChannelType type, std::vector<float> values)
{
	// Floats in one element: CT_FLOAT3 is 12 bytes, so 3, and six values make two elements. The
	// values must be a non-empty multiple of this, or the copy below would not match the stream's
	// size.
	const uint32_t per = channel_type_size(type) / 4;
	float *at = add_stream<float>(g, name, index, type, uint32_t(values.size()) / per);
	std::memcpy(at, values.data(), values.size() * sizeof(float));
}

void indices(Geometry &g, uint32_t size, std::vector<std::vector<uint32_t>> lists)
{
	// Taken as given and not worked out from the lists, so a scene can make the two disagree.
	g.indices.size = size;
	for (const std::vector<uint32_t> &list : lists) {
		Indices::Stream &s = g.indices.streams.emplace_back();
		for (uint32_t v : list)
			s.indices.push_back(v);
	}
}

Skin &skin(SceneDatabase &db, const char *name, const float *bind, std::vector<const char *> joints)
{
	Skin &s = db.skins.emplace_back();
	s.name.assign(name);
	// A null bind leaves the zeros set by the constructor, which lets scenes ask for a matrix that
	// was never filled in.
	if (bind)
		std::memcpy(s.bind_matrix, bind, sizeof s.bind_matrix);
	for (const char *j : joints) {
		Skin::Joint &joint = s.joints.emplace_back();
		joint.name.assign(j);
		std::memcpy(joint.inv_bind_matrix, UNIT, sizeof UNIT);
		// One entry away from identity, so that the joint's matrix cannot be mistaken for the
		// skin's.
		joint.inv_bind_matrix[13] = -0.5f;
	}
	return s;
}

Animation &animation(AnimationTake &take, const char *node_name, uint32_t frames)
{
	Animation &a = take.animations.emplace_back();
	a.node.assign(node_name);
	a.parameter.assign("matrix");
	Stream::Channel &c = a.stream.channels.emplace_back();
	c.name.assign("local_tm");
	c.type = CT_MATRIX4x4;
	// One 4x4 matrix of floats is 64 bytes, and the loop below appends one for each frame. With no
	// frames, the channel is still described but data and times stay empty.
	a.stream.stride = 64;
	a.stream.size = frames;
	for (uint32_t f = 0; f < frames; ++f) {
		Matrix m;
		std::memcpy(m, UNIT, sizeof m);
		// Each frame differs from the one before, and steps of 0.1 and 1/30 have no exact binary
		// form, so the writers must also agree on how such numbers are rounded to text.
		m[12] = float(f) * 0.1f;
		append_bytes(a.stream.data, m);
		a.times.push_back(float(f) / 30.0f);
	}
	return a;
}

// A grid of side x side vertices: positions, normals, uvs, three index lists and one material.
void grid(SceneDatabase &db, uint32_t side)
{
	Geometry &g = geometry(db, "gridShape");
	std::vector<float> positions, normals, uvs;
	for (uint32_t y = 0; y < side; ++y)
		for (uint32_t x = 0; x < side; ++x) {
			positions.insert(
				positions.end(), {float(x) * 0.01f, float(y) * 0.01f, float((x * 7 + y * 3) % 11) * 1e-3f});
			normals.insert(normals.end(), {0, 0, 1});
			uvs.insert(uvs.end(), {float(x) / float(side), float(y) / float(side)});
		}
	floats_stream(g, "POSITION", 0, CT_FLOAT3, positions);
	floats_stream(g, "NORMAL", 0, CT_FLOAT3, normals);
	floats_stream(g, "TEXCOORD", 0, CT_FLOAT2, uvs);
	std::vector<uint32_t> corners;
	// Written as y + 1 < side because side - 1 would wrap around for a side of 0.
	for (uint32_t y = 0; y + 1 < side; ++y)
		for (uint32_t x = 0; x + 1 < side; ++x) {
			// The four corners of a cell, split into two triangles. With side 40 the first cell
			// has a = 0, b = 1, c = 40, d = 41, giving 0 1 41 and 0 41 40; 39 x 39 cells make 3042
			// triangles.
			const uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
			corners.insert(corners.end(), {a, b, d, a, d, c});
		}
	// One list for each of the three streams. They are equal because each vertex has its own
	// position, normal and uv at the same index.
	indices(g, uint32_t(corners.size()), {corners, corners, corners});
	Geometry::Material &m = g.materials.emplace_back();
	m.name.assign("stone");
	for (uint32_t t = 0; t < corners.size() / 3; ++t)
		m.primitives.push_back(t);
	node(db, "grid", "").geometries.push_back("gridShape");
}

struct Scene
{
	const char *name;
	std::function<void(SceneDatabase &)> fill;
};

// Databases that both writers accept. The first test compares their texts, and the second uses
// them again to show that the check does not refuse too much. Each fill starts from an empty
// database.
const Scene SCENES[] = {
	{"empty database", [](SceneDatabase &) {}},
	{"hierarchy with quoted names and a moved root",
		[](SceneDatabase &db) {
			db.source_path.assign("C:\\art\\scene \"a\".tsy");
			Node &root = node(db, "root", "");
			root.local[12] = 0.1f;
			// Negative zero equals zero in a comparison but has a different sign bit, so a
			// shortcut for zeros could change the text in one writer only.
			root.local[13] = -0.0f;
			root.local[14] = 2.5f;
			child(db, "arm", "root").geometries.push_back("arm.001");
			child(db, "two words", "arm").geometries.push_back("q\"uote");
			child(db, "back\\slash", "arm");
			child(db, "caf\xc3\xa9", "root");
			Matrix pivot = {1e20f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3e-5f};
			std::memcpy(node(db, "pivot node", "").local, pivot, sizeof pivot);
		}},
	{"names that name no node are skipped",
		[](SceneDatabase &db) {
			db.root_nodes.push_back("lost");
			node(db, "kept", "").children.push_back("lost_child");
			// The missing child comes before a real one, so skipping it must not end the walk over
			// the list.
			node(db, "parent", "").children.push_back("lost_child");
			child(db, "found", "parent");
		}},
	{"only missing roots", [](SceneDatabase &db) { db.root_nodes.push_back("ghost"); }},
	{"many roots and children fill the maps' spill areas and grow them",
		[](SceneDatabase &db) {
			for (int i = 0; i < 300; ++i)
				node(db, "n" + std::to_string(i), "");
			for (int i = 0; i < 90; ++i)
				child(db, "c" + std::to_string(i), "n7");
		}},
	{"the deepest chain the reader accepts",
		[](SceneDatabase &db) {
			node(db, "n0", "");
			// Stops at MAX_NODE_DEPTH - 1, which with n0 makes exactly MAX_NODE_DEPTH nodes in the
			// chain. The refused scene of the same shape uses <= and gets one more.
			for (uint32_t i = 1; i < MAX_NODE_DEPTH; ++i)
				child(db, "n" + std::to_string(i), "n" + std::to_string(i - 1));
		}},
	{"geometries: colliding names, an empty one, streams of no elements, short data, unnamed types",
		[](SceneDatabase &db) {
			Geometry &mesh = geometry(db, "arm.001");
			floats_stream(mesh, "POSITION", 0, CT_FLOAT3, {0, 1, 2, 0.5f, -1, 3});
			Stream &none = mesh.streams.emplace_back();
			none.channels.emplace_back().name.assign("TEXCOORD");
			floats_stream(mesh, "TEXCOORD", 1, CT_FLOAT2, {0.25f, 0.75f});
			// The largest unsigned 32-bit value would turn negative if it passed through a signed
			// integer. The single 7 and the empty list also disagree with the stated size of 3.
			indices(mesh, 3, {{0, 1, 0xFFFFFFFFu}, {7}, {}});
			Geometry::Material &quoted = mesh.materials.emplace_back();
			quoted.name.assign("mat \"a\"");
			quoted.primitives.push_back(0);
			quoted.primitives.push_back(0x80000000u);
			mesh.materials.emplace_back().name.assign("plain");
			mesh.smoothing.push_back(5u);
			mesh.smoothing.push_back(0x7FFFFFFFu);
			mesh.skin.assign("arm_skin");
			geometry(db, "empty");
			Geometry &odd = geometry(db, "arm");
			Stream &colour = odd.streams.emplace_back();
			colour.channels.emplace_back().name.assign("COLOR");
			// Type 7 takes 2 bytes, which the stride and the data size below follow.
			colour.channels[0].type = 7;
			colour.size = 1;
			colour.stride = 2;
			colour.data.resize(2);
			colour.data[0] = colour.data[1] = 0;
			Stream &shorter = odd.streams.emplace_back();
			Stream::Channel &c = shorter.channels.emplace_back();
			c.name.assign("SHORT");
			c.type = CT_FLOAT3;
			c.index = 0xFFFFFFFEu;
			// Two elements of 12 bytes need 24, but only 20 are stored, so the last float is cut
			// off and both writers must deal with that alike.
			shorter.size = 2;
			shorter.stride = 12;
			shorter.data.resize(20);
			// Claims three elements but has neither channels nor data.
			Stream &bare = odd.streams.emplace_back();
			bare.size = 3;
			Stream &mixed = odd.streams.emplace_back();
			mixed.channels.emplace_back().type = 9;
			mixed.channels.emplace_back().type = CT_QUATERNION;
			mixed.size = 1;
			// Type 9 takes 6 bytes and the quaternion 16, so an element is 22 bytes long.
			mixed.stride = 22;
			mixed.data.resize(22);
			const float q[4] = {0.5f, -0.5f, 1e-7f, 65504};
			// The quaternion starts at byte 6, which is not aligned for a float, so it is copied
			// in as bytes.
			std::memcpy(mixed.data.begin() + 6, q, sizeof q);
			Geometry &only_skipped = geometry(db, "only skipped lists");
			only_skipped.streams.emplace_back();
			indices(only_skipped, 1, {{4}});
		}},
	{"a lone empty geometry", [](SceneDatabase &db) { geometry(db, "nothing"); }},
	{"geometries and skins named twice hold both",
		[](SceneDatabase &db) {
			// Four geometries share this name, the first of them empty. They set overlapping
			// members in different orders, so the texts agree only if both writers combine them by
			// the same rule.
			geometry(db, "twice");
			Geometry &a = geometry(db, "twice");
			floats_stream(a, "POSITION", 0, CT_FLOAT1, {1, 2});
			a.smoothing.push_back(1);
			a.skin.assign("first");
			Geometry &b = geometry(db, "twice");
			indices(b, 1, {{1}, {9}});
			b.materials.emplace_back().name.assign("m");
			floats_stream(b, "POSITION", 0, CT_FLOAT1, {3});
			b.smoothing.push_back(2);
			b.skin.assign("second");
			Geometry &c = geometry(db, "twice");
			indices(c, 2, {{}});
			c.indices.type = 3;
			skin(db, "s", nullptr, {});
			skin(db, "s", UNIT, {"j1"});
			skin(db, "s", UNIT, {"j2", "j3"});
		}},
	{"skins: bind matrices of zeros, NaNs and a tiny value",
		[](SceneDatabase &db) {
			skin(db, "arm_skin", UNIT, {"root", "arm"});
			// Negative zero counts as zero when compared by value but not when compared by bytes,
			// so the two writers must test for an empty matrix in the same way.
			skin(db, "zero_skin", nullptr, {}).bind_matrix[0] = -0.0f;
			Skin &nans = skin(db, "nan_skin", nullptr, {"x"});
			// A matrix of nothing but NaNs is accepted, while the refused scenes include an
			// identity matrix with a single NaN.
			for (float &v : nans.bind_matrix)
				v = NAN_F;
			skin(db, "tiny", nullptr, {}).bind_matrix[7] = 1e-30f;
		}},
	{"only the first take, with a stream of no elements",
		[](SceneDatabase &db) {
			node(db, "box", "");
			AnimationTake &first = db.animation_takes.emplace_back();
			animation(first, "box", 3);
			// No frames but one time, so the length of times and the size of the stream disagree.
			Animation &still = animation(first, "still", 0);
			still.times.push_back(0.25f);
			Animation &weight = first.animations.emplace_back();
			weight.node.assign("w \"x\"");
			Stream::Channel &c = weight.stream.channels.emplace_back();
			c.name.assign("weight");
			// The channel's type was left at 0, CT_FLOAT1, so an element is a single float of 4
			// bytes.
			weight.stream.stride = 4;
			weight.stream.size = 1;
			const float v = 7.25f;
			weight.stream.data.resize(4);
			std::memcpy(weight.stream.data.begin(), &v, 4);
			// Added last, because growing animation_takes may move the take that `first` refers
			// to.
			animation(db.animation_takes.emplace_back(), "ignored", 2);
		}},
	{"a first take without animations",
		[](SceneDatabase &db) {
			db.animation_takes.emplace_back();
			animation(db.animation_takes.emplace_back(), "later", 1);
		}},
	{"a grid mesh many blocks long", [](SceneDatabase &db) { grid(db, 40); }},
};

// Every call the sink received.
struct Blocks
{
	std::vector<std::string> calls;
	// Returning true asks for more text; false makes the writer stop. The bytes are copied because
	// the writer keeps a single block and fills it again.
	bool operator()(const char *data, size_t size)
	{
		calls.emplace_back(data, size);
		return true;
	}
	std::string text() const
	{
		std::string all;
		for (const std::string &c : calls)
			all += c;
		return all;
	}
};

class SceneTextWriter : public gorvane_test::MemoryGlobalsTest
{
protected:
	// The reference text: the database goes into a value tree and the tree is turned into text. A
	// refusal is passed on only if the caller gives failure; otherwise the text of whatever the
	// tree then holds comes back.
	std::string tree_text(const SceneDatabase &db, const char **failure = nullptr)
	{
		Allocator &a = memory_globals::default_allocator();
		DynamicConfigValue root(a);
		const char *refused = write_scene_database(db, root);
		if (failure)
			*failure = refused;
		StringStream out(a);
		generate_simplified_json(root, out, false);
		return std::string(out.c_str(), out.size());
	}

	// Holds the databases, apart from the allocator the writers work with, so that a test can
	// measure the writer's own memory.
	gorvane_test::CountingAllocator _sdk;
};

TEST_F(SceneTextWriter, gives_the_tree_writers_bytes_in_blocks_of_any_size)
{
	for (const Scene &scene : SCENES) {
		SCOPED_TRACE(scene.name);
		SceneDatabase db(&_sdk);
		scene.fill(db);
		const std::string expected = tree_text(db);
		for (uint32_t block : {1u, 7u, 4096u}) {
			SCOPED_TRACE(block);
			Blocks blocks;
			ASSERT_EQ(write_scene_text(db, blocks, memory_globals::default_allocator(), block), nullptr);
			// Has to stop the test, since back() below needs a call to look at. Even an empty
			// database must give some text.
			ASSERT_FALSE(blocks.calls.empty());
			// Each block but the last must be full. For a text of 20 bytes and a block of 7, the
			// sizes would be 7, 7 and 6.
			for (size_t i = 0; i + 1 < blocks.calls.size(); ++i)
				ASSERT_EQ(blocks.calls[i].size(), block) << "call " << i;
			EXPECT_GE(blocks.calls.back().size(), 1u);
			EXPECT_LE(blocks.calls.back().size(), block);
			EXPECT_EQ(blocks.text(), expected);
		}
	}
}

// What the tree writer refuses, the text writer refuses with the same text, before any byte.
TEST_F(SceneTextWriter, refuses_what_the_tree_writer_refuses_before_writing)
{
	const Scene refused[] = {
		{"one level deeper than the reader accepts",
			[](SceneDatabase &db) {
				node(db, "n0", "");
				for (uint32_t i = 1; i <= MAX_NODE_DEPTH; ++i)
					child(db, "n" + std::to_string(i), "n" + std::to_string(i - 1));
			}},
		{"a node that is its own descendant",
			[](SceneDatabase &db) {
				node(db, "a", "");
				// Closes the loop from a to b and back to a, which a walk without a check would
				// follow forever.
				child(db, "b", "a").children.push_back("a");
			}},
		{"a node under two parents",
			[](SceneDatabase &db) {
				node(db, "a", "");
				node(db, "b", "");
				child(db, "shared", "a");
				// Looked up again by name, because adding `shared` may have moved the nodes.
				find_node(db, "b")->children.push_back("shared");
			}},
		{"a root named twice",
			[](SceneDatabase &db) {
				node(db, "a", "");
				// node() has already listed `a` as a root, so this is its second entry.
				db.root_nodes.push_back("a");
			}},
		{"a NaN in a child's transform",
			[](SceneDatabase &db) { child(db, "c", node(db, "p", "").name.c_str()).local[3] = NAN_F; }},
		{"an infinity in stream data, after a fault in the skins",
			[](SceneDatabase &db) {
				// There are two faults here, so the messages agree only if the writers look at the
				// parts of the database in the same order.
				skin(db, "s", nullptr, {"j"}).joints[0].inv_bind_matrix[0] = NAN_F;
				geometry(db, "fine");
				floats_stream(geometry(db, "g"), "POSITION", 0, CT_FLOAT3, {0, 1, -INF_F});
			}},
		{"a NaN in animation times",
			[](SceneDatabase &db) { animation(db.animation_takes.emplace_back(), "a", 2).times[1] = NAN_F; }},
		{"a NaN in an animation's stream",
			[](SceneDatabase &db) {
				Animation &a = animation(db.animation_takes.emplace_back(), "a", 2);
				float nan = NAN_F;
				// Byte 76: past the 64 bytes of the first frame, then the fourth float of the
				// second. A check of the first frame alone would miss it.
				std::memcpy(a.stream.data.begin() + 64 + 3 * 4, &nan, 4);
			}},
		{"a NaN in a bind matrix that is not zero",
			[](SceneDatabase &db) { skin(db, "s", UNIT, {}).bind_matrix[2] = NAN_F; }},
		{"an infinity in a joint",
			[](SceneDatabase &db) {
				skin(db, "s", nullptr, {"j1", "j2"}).joints[1].inv_bind_matrix[15] = INF_F;
			}},
	};
	for (const Scene &scene : refused) {
		SCOPED_TRACE(scene.name);
		SceneDatabase db(&_sdk);
		scene.fill(db);
		const char *tree_failure = nullptr;
		tree_text(db, &tree_failure);
		ASSERT_NE(tree_failure, nullptr);
		// Copied at once, so that the calls below cannot change the text they are compared with.
		const std::string expected = tree_failure;
		const char *checked = check_scene_database(db);
		ASSERT_NE(checked, nullptr);
		EXPECT_EQ(std::string(checked), expected);
		Blocks blocks;
		// With blocks of 7 bytes, a writer that found the fault halfway would already have passed
		// text to the sink.
		const char *written = write_scene_text(db, blocks, memory_globals::default_allocator(), 7);
		ASSERT_NE(written, nullptr);
		EXPECT_EQ(std::string(written), expected);
		EXPECT_TRUE(blocks.calls.empty());
	}
	// The other direction: a check that refused everything would pass the loop above, so the
	// accepted scenes must go through it too.
	for (const Scene &scene : SCENES) {
		SceneDatabase db(&_sdk);
		scene.fill(db);
		EXPECT_EQ(check_scene_database(db), nullptr) << scene.name;
	}
}

TEST_F(SceneTextWriter, a_refusing_sink_stops_the_text)
{
	SceneDatabase db(&_sdk);
	grid(db, 20);
	int calls = 0;
	auto sink = [&calls](const char *, size_t size) {
		EXPECT_EQ(size, 64u);
		// Takes two blocks and refuses the third. The count must stay at 3 afterwards, so the
		// writer may not try again or send a remainder.
		return ++calls < 3;
	};
	EXPECT_EQ(write_scene_text(db, sink, memory_globals::default_allocator(), 64), SCENE_TEXT_SINK_REFUSED);
	EXPECT_EQ(calls, 3);
}

// The writer's own memory is one block and the name maps, whatever the size of the text.
TEST_F(SceneTextWriter, holds_one_block_however_long_the_text)
{
	struct PeakAllocator : gorvane_test::TestAllocator
	{
		AllocationResult alloc(uint64_t size, uint32_t align) override
		{
			AllocationResult r = TestAllocator::alloc(size, align);
			// Sampling after each allocation is enough, since the total can only reach a new high
			// there.
			peak = std::max(peak, total_allocated());
			return r;
		}
		uint64_t peak = 0;
	};
	SceneDatabase db(&_sdk);
	grid(db, 100);
	PeakAllocator scratch;
	uint64_t text_bytes = 0;
	const auto sink = [&text_bytes](const char *, size_t size) {
		text_bytes += size;
		return true;
	};
	ASSERT_EQ(write_scene_text(db, sink, scratch, 4096), nullptr);
	EXPECT_GT(text_bytes, 500000u);
	// Two blocks' worth: 4096 bytes for the block itself and less than that again for the name
	// maps, against more than 500000 bytes of text.
	EXPECT_LT(scratch.peak, 8192u);
	// The writer must have given back its block and maps by the time it returns.
	EXPECT_EQ(scratch.total_allocated(), 0u);
}

} // namespace
} // namespace scene_text_test
