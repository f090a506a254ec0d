// What the writer refuses rather than write: nodes deeper than the reader accepts, a node listed
// twice, and non-finite numbers.

#include "counting_allocator.h"
#include "scene_tree/scene_tree_serialization.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory.h"
#include "support/memory_globals_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace gorvane;
using namespace scene_tree_sdk;

namespace {

// Adds a node with an identity local matrix; an empty parent name leaves it without a parent. The
// reference points into db.nodes, so use it before the next node is added, since growth may move
// the nodes.
Node &add_node(SceneDatabase &db, const std::string &name, const std::string &parent)
{
	Node &n = db.nodes.emplace_back();
	n.name.assign(name.c_str());
	n.parent.assign(parent.c_str());
	std::memset(n.local, 0, sizeof n.local);
	n.local[0] = n.local[5] = n.local[10] = n.local[15] = 1;
	return n;
}

// A chain of `depth` nodes, n0 at the top.
void build_chain(SceneDatabase &db, uint32_t depth)
{
	db.nodes.reserve(depth);
	for (uint32_t i = 0; i < depth; ++i) {
		// For a depth of 3: n0 has no parent and the child n1, n1 has the parent n0 and the child
		// n2, and n2 has no child.
		Node &n = add_node(db, "n" + std::to_string(i), i ? "n" + std::to_string(i - 1) : "");
		if (i + 1 < depth)
			n.children.push_back(("n" + std::to_string(i + 1)).c_str());
	}
	db.root_nodes.push_back("n0");
}

// Writes databases and reads the text back with the foundation's parser, so that the writer's
// refusals can be held against what the reader takes.
class WriterRefusal : public gorvane_test::MemoryGlobalsTest
{
protected:
	// The writer's answer; the text it wrote goes to _text.
	std::string write(const SceneDatabase &db)
	{
		Allocator &a = memory_globals::default_allocator();
		DynamicConfigValue root(a);
		// Null means success, which becomes an empty string here. The text is generated after a
		// refusal too, so _text is only worth reading back when the answer is empty.
		const char *failure = write_scene_database(db, root);
		StringStream out(a);
		generate_simplified_json(root, out, false);
		_text.assign(out.c_str(), out.size());
		return failure ? failure : "";
	}

	// Whether the foundation's reader takes the text.
	static bool reads(std::string text)
	{
		DynamicConfigValue value(memory_globals::default_allocator());
		return parse_simplified_json(Buffer(&text[0], uint32_t(text.size())), value) == nullptr;
	}
	bool reads_back() { return reads(_text); }

	// A file holding a chain of `levels` nodes, written by hand as the writer would.
	static std::string chain_text(uint32_t levels)
	{
		// Two levels give: nodes = { n0 = { local = [ 1 ] children = { n1 = { local = [ 1 ] } } }
		// }. The first level opens one brace and each further one two, which the second loop
		// closes again.
		std::string text = "nodes = {";
		for (uint32_t i = 0; i < levels; ++i)
			text += (i ? " children = { n" : " n") + std::to_string(i) + " = { local = [ 1 ]";
		for (uint32_t i = 0; i < levels; ++i)
			text += i ? " } }" : " }";
		return text + " }";
	}

	gorvane_test::CountingAllocator _sdk;
	std::string _text;
};

TEST_F(WriterRefusal, the_depth_limit_is_the_deepest_the_reader_takes)
{
	EXPECT_EQ(MAX_NODE_DEPTH, 499u);
	// Hand-written text asks the reader itself for its limit, independent of the writer that
	// enforces it.
	EXPECT_TRUE(reads(chain_text(MAX_NODE_DEPTH)));
	EXPECT_FALSE(reads(chain_text(MAX_NODE_DEPTH + 1)));
	{
		SceneDatabase db(&_sdk);
		build_chain(db, MAX_NODE_DEPTH);
		EXPECT_EQ(write(db), "");
		EXPECT_TRUE(reads_back());
	}
	// One level more is what the reader would refuse: the writer refuses it first.
	SceneDatabase db(&_sdk);
	// Names count from 0, so the 500th node is n499.
	build_chain(db, MAX_NODE_DEPTH + 1);
	EXPECT_EQ(write(db), "Node \"n499\" lies 500 levels deep; the reader accepts at most 499");
}

TEST_F(WriterRefusal, a_very_deep_chain_is_refused_without_exhausting_the_stack)
{
	SceneDatabase db(&_sdk);
	// The answer is the same as for 500 levels: the walk has to stop at the first node too deep
	// instead of descending through all 50000.
	build_chain(db, 50000);
	EXPECT_EQ(write(db), "Node \"n499\" lies 500 levels deep; the reader accepts at most 499");
}

TEST_F(WriterRefusal, a_node_listed_twice_is_refused)
{
	struct Case
	{
		const char *name;
		void (*build)(SceneDatabase &);
		const char *failure;
	} cases[] = {
		{"its own child",
			[](SceneDatabase &db) {
				add_node(db, "a", "").children.push_back("a");
				db.root_nodes.push_back("a");
			},
			"Node \"a\" is its own descendant"},
		{"a cycle below the root",
			[](SceneDatabase &db) {
				add_node(db, "a", "").children.push_back("b");
				add_node(db, "b", "a").children.push_back("c");
				// The walk goes a, b, c and meets b again, so the message names b and not the
				// root.
				add_node(db, "c", "b").children.push_back("b");
				db.root_nodes.push_back("a");
			},
			"Node \"b\" is its own descendant"},
		{"a child of two parents",
			[](SceneDatabase &db) {
				// The parent field of c names only a; the child list of b is what makes the second
				// listing.
				add_node(db, "a", "").children.push_back("c");
				add_node(db, "b", "").children.push_back("c");
				add_node(db, "c", "a");
				db.root_nodes.push_back("a");
				db.root_nodes.push_back("b");
			},
			"Node \"c\" is listed under more than one parent"},
		{"a root that is also a child",
			[](SceneDatabase &db) {
				add_node(db, "a", "").children.push_back("c");
				add_node(db, "c", "a");
				db.root_nodes.push_back("a");
				// The root list counts as a listing too, beside the children of a.
				db.root_nodes.push_back("c");
			},
			"Node \"c\" is listed under more than one parent"},
	};
	for (const Case &c : cases) {
		SceneDatabase db(&_sdk);
		c.build(db);
		EXPECT_EQ(write(db), c.failure) << c.name;
	}
}

// Gives the stream one channel of 4x4 float matrices, all zero. A frame takes 16 * 4 = 64 bytes,
// so 2 frames need 128; size counts frames, not bytes.
Stream &matrix_stream(Stream &s, uint32_t frames)
{
	Stream::Channel &c = s.channels.emplace_back();
	c.name.assign("local_tm");
	c.type = CT_MATRIX4x4;
	s.size = frames;
	s.stride = 64;
	s.data.resize(64 * frames);
	std::memset(s.data.begin(), 0, 64 * frames);
	return s;
}

// The index counts floats, not bytes: 17 writes bytes 68 to 71, the second number of the second
// matrix.
void set_float(vector<uint8_t> &bytes, uint32_t index, float value)
{
	std::memcpy(&bytes[index * 4], &value, 4);
}

TEST_F(WriterRefusal, a_non_finite_number_is_refused_with_its_owner_and_key)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	struct Case
	{
		void (*spoil)(SceneDatabase &, float);
		float value;
		const char *failure;
	} cases[] = {
		{[](SceneDatabase &db, float v) { db.nodes[0].local[13] = v; }, nan,
			"Node \"root\" holds a non-finite number in \"local\""},
		{[](SceneDatabase &db, float v) { db.nodes[0].local[0] = v; }, -inf,
			"Node \"root\" holds a non-finite number in \"local\""},
		{[](SceneDatabase &db, float v) { set_float(db.geometries[0].streams[0].data, 4, v); }, inf,
			"Geometry \"root\": Stream \"POSITION\" holds a non-finite number in \"data\""},
		{[](SceneDatabase &db, float v) { db.animation_takes[0].animations[0].times[1] = v; }, nan,
			"Animation of node \"root\" holds a non-finite number in \"times\""},
		{[](SceneDatabase &db, float v) {
			 set_float(db.animation_takes[0].animations[0].stream.data, 17, v);
		 },
			inf, "Animation of node \"root\": Stream \"local_tm\" holds a non-finite number in \"data\""},
		{[](SceneDatabase &db, float v) { db.skins[0].bind_matrix[3] = v; }, inf,
			"Skin \"root\" holds a non-finite number in \"bind_matrix\""},
		{[](SceneDatabase &db, float v) { db.skins[0].joints[0].inv_bind_matrix[12] = v; }, nan,
			"Skin \"root\": joint \"bone\" holds a non-finite number in \"inv_bind_matrix\""},
	};
	for (const Case &c : cases) {
		SceneDatabase db(&_sdk);
		add_node(db, "root", "");
		db.root_nodes.push_back("root");
		Geometry &g = db.geometries.emplace_back();
		g.name.assign("root");
		// Two positions of three floats; index 4, which a case spoils, is the second number of the
		// second position.
		float *p = add_stream<float>(g, "POSITION", 0, CT_FLOAT3, 2);
		for (int i = 0; i < 6; ++i)
			p[i] = float(i);
		AnimationTake &take = db.animation_takes.emplace_back();
		Animation &a = take.animations.emplace_back();
		a.node.assign("root");
		a.times.push_back(0.0f);
		a.times.push_back(0.5f);
		matrix_stream(a.stream, 2);
		Skin &skin = db.skins.emplace_back();
		skin.name.assign("root");
		std::memset(skin.bind_matrix, 0, sizeof skin.bind_matrix);
		skin.bind_matrix[0] = 1;
		Skin::Joint &joint = skin.joints.emplace_back();
		joint.name.assign("bone");
		std::memset(joint.inv_bind_matrix, 0, sizeof joint.inv_bind_matrix);
		// The database must write without complaint first; then the refusal below can only come
		// from the one spoiled number.
		EXPECT_EQ(write(db), "") << c.failure;

		c.spoil(db, c.value);
		EXPECT_EQ(write(db), c.failure);
	}
}

} // namespace
