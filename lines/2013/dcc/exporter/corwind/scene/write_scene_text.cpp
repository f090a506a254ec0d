/*
 * Writes the scene text in one pass over the database, appending small pieces to a block that goes
 * to the output when the next piece might not fit. Nothing sorts the text afterwards, so each
 * function puts its members in ascending key order by hand, and a new member needs its sorted
 * place here as well as an entry in the tree writer. Depth travels as an argument and sets the
 * tabs. Root and child names need preparation, because they come in listing order and may repeat:
 * they are sorted and merged first, with a count of how often the tree writer would fill the same
 * node.
 */
#include "kvx_scene/write_scene_text.h"

#include "foundation/collection/vector.h"
#include "foundation/config/number_text.h"
#include "foundation/config/text_output.h"
#include "foundation/error/assert.h"
#include "kvx_scene/stream_layout.h"
#include "kvx_scene/write_scene_database.h"

#include <algorithm>
#include <cstring>

namespace gorvane {
namespace {

using number_text::NUMBER_TEXT_SIZE;

// The text under way: a block filled from `at` and handed to `out` whenever what comes next might
// not fit. Depths count as the tree writer's do: a member of an object at depth d stands d + 1
// tabs in, the root's members at none.
struct Text
{
	OutputBuffer &out;
	// Sized once in the constructor and not again, since at and end point into it.
	Vector<char> block;
	char *at;
	char *end;

	Text(OutputBuffer &o, Allocator &a) : out(o), block(a)
	{
		block.resize(SCENE_TEXT_BLOCK_SIZE);
		at = block.begin();
		end = block.end();
	}

	void spill()
	{
		out.write(block.begin(), uint32_t(at - block.begin()));
		at = block.begin();
	}
	// Makes n bytes available at `at`. This holds only for n up to the block size, as a spill
	// frees no more than that; longer runs have to go through bytes.
	void room(uint32_t n)
	{
		if (uint32_t(end - at) < n)
			spill();
	}

	void put(char c)
	{
		room(1);
		*at++ = c;
	}
	void bytes(const char *p, uint32_t n)
	{
		// The block is emptied before a long run goes out directly, which keeps the order of the
		// text. With 100 bytes free, a run of 300 spills and then starts the block anew, while one
		// of 70000 spills and goes past the block of 65536.
		if (uint32_t(end - at) < n) {
			spill();
			if (n > SCENE_TEXT_BLOCK_SIZE) {
				out.write(p, n);
				return;
			}
		}
		std::memcpy(at, p, n);
		at += n;
	}
	void text(const char *s) { bytes(s, uint32_t(std::strlen(s))); }
	void tabs(int32_t n)
	{
		for (int32_t i = 0; i < n; ++i)
			put('\t');
	}

	// The escaping of text_output::append_quoted: a backslash before each quote and backslash.
	void quoted(const char *s)
	{
		put('"');
		const char *run = s;
		for (; *s; ++s) {
			if (*s == '"' || *s == '\\') {
				bytes(run, uint32_t(s - run));
				put('\\');
				// The next run starts at the escaped character itself, so it follows its
				// backslash: a"b goes out as a, then the backslash, then "b.
				run = s;
			}
		}
		bytes(run, uint32_t(s - run));
		put('"');
	}
	void key(const char *s)
	{
		if (text_output::is_bare_key(s))
			text(s);
		else
			quoted(s);
		bytes(" = ", 3);
	}
	// The newline comes before each member, so the text opens with one. Depth is signed because
	// the root's members pass -1 and get no tabs; a root node's key then uses 0 for one tab, and
	// that node's own members use 1 for two.
	void member(int32_t depth, const char *name)
	{
		put('\n');
		tabs(depth + 1);
		key(name);
	}
	void open_object() { put('{'); }
	// Takes the depth of the object itself, which lines the brace up with its key: a root node's
	// key stands one tab in, and close_object(1) puts one tab before the brace.
	void close_object(int32_t depth)
	{
		put('\n');
		tabs(depth);
		put('}');
	}
	void null() { bytes("null", 4); }

	// The number texts of the value tree's writer: set_integer's value as "%i", set_float's as the
	// line's "%g" of the float widened.
	void integer(int32_t value)
	{
		// The digits are formatted straight into the block, so the room must be secured first; the
		// length returned moves `at`.
		room(NUMBER_TEXT_SIZE);
		at += number_text::format_i(value, at);
	}
	void element_float(float value)
	{
		// One byte more than the number needs, for the space that precedes each element.
		room(NUMBER_TEXT_SIZE + 1);
		*at++ = ' ';
		at += number_text::format_g(double(value), at);
	}
	void element_integer(int32_t value)
	{
		room(NUMBER_TEXT_SIZE + 1);
		*at++ = ' ';
		at += number_text::format_i(value, at);
	}

	// Arrays of numbers; an empty one was never made, so the member is null.
	void floats(const float *values, uint32_t n)
	{
		// The spaces belong to the elements and to the closing bracket, so 1 and 0.5 come out as [
		// 1 0.5 ].
		if (n == 0)
			return null();
		put('[');
		for (uint32_t i = 0; i < n; ++i)
			element_float(values[i]);
		bytes(" ]", 2);
	}
	void integers(const Vector<unsigned> &values)
	{
		if (values.empty())
			return null();
		put('[');
		for (unsigned v : values)
			element_integer(int32_t(v));
		bytes(" ]", 2);
	}
};

const Node &node_named(const SceneDatabase &db, const DynamicString &name)
{
	const Node *node = find_node(db, name.c_str());
	GV_ASSERT_MESSAGE(node, "node \"%s\" is not in the nodes map", name.c_str());
	return *node;
}

// One member of an object of nodes: its key, its node, and how many times the tree writer writes
// the node into it.
struct NodeMember
{
	// Points into the database's own string, so the database must not change while members are in
	// use.
	const char *name;
	const Node *node;
	uint64_t times;
};

// The members an object of nodes gets from `names` (each listed `times` over), in key order, each
// name once.
void node_members(
	const SceneDatabase &db, const Vector<DynamicString> &names, uint64_t times, Vector<NodeMember> &members)
{
	members.resize(0);
	members.reserve(names.size());
	for (const DynamicString &name : names)
		members.push_back(NodeMember{name.c_str(), &node_named(db, name), times});
	// The order among equal names is left open by std::sort, which is harmless here: they stand
	// for the same node with the same count.
	std::sort(members.begin(), members.end(),
		[](const NodeMember &a, const NodeMember &b) { return std::strcmp(a.name, b.name) < 0; });
	// Merges neighbours in place; kept never passes i, so no unread entry is overwritten. The
	// names b, a, b with times 2 become a with 2 and b with 4.
	uint32_t kept = 0;
	for (uint32_t i = 0; i < members.size(); ++i) {
		if (kept != 0 && std::strcmp(members[kept - 1].name, members[i].name) == 0) {
			// A count past any that could be written stays where it is.
			const uint64_t sum = members[kept - 1].times + members[i].times;
			members[kept - 1].times = sum < members[i].times ? UINT64_MAX : sum;
		} else {
			members[kept++] = members[i];
		}
	}
	members.resize(kept);
}

// `ancestors` counts the nodes above it in the written hierarchy: a node with as many ancestors as
// there are nodes in the map is on a loop.
void write_node(
	Text &t, const SceneDatabase &db, const Node &node, uint64_t times, uint32_t ancestors, int32_t depth)
{
	t.open_object();
	if (!node.children.empty()) {
		// Checks every child in listing order before any of them is written, so a failure names
		// the first bad child as listed, not as sorted.
		for (const DynamicString &name : node.children) {
			node_named(db, name);
			GV_ASSERT_MESSAGE(
				ancestors + 1 < db.nodes.size(), "the node hierarchy loops through \"%s\"", name.c_str());
		}
		Vector<NodeMember> children(db.allocator());
		// Counts multiply down the hierarchy: a root listed twice has times 2, and a child it
		// lists twice gets 2 + 2 = 4, as the tree writer would fill that child four times.
		node_members(db, node.children, times, children);
		t.member(depth, "children");
		t.open_object();
		for (const NodeMember &child : children) {
			t.member(depth + 1, child.name);
			write_node(t, db, *child.node, child.times, ancestors + 1, depth + 2);
		}
		t.close_object(depth + 1);
	}
	if (!node.geometries.empty()) {
		t.member(depth, "geometries");
		t.put('[');
		// Only the geometries repeat, since the tree writer appends them at each visit but sets
		// the other members anew.
		for (uint64_t k = 0; k < times; ++k) {
			for (const DynamicString &name : node.geometries) {
				t.put(' ');
				t.quoted(name.c_str());
			}
		}
		t.bytes(" ]", 2);
	}
	t.member(depth, "local");
	t.floats(node.local, 16);
	if (node.parent.length() != 0) {
		t.member(depth, "parent");
		t.quoted(node.parent.c_str());
	}
	t.close_object(depth);
}

void write_stream(Text &t, const Stream &stream, int32_t depth)
{
	t.open_object();
	t.member(depth, "channels");
	if (stream.channels.empty()) {
		t.null();
	} else {
		t.put('[');
		for (const Stream::Channel &channel : stream.channels) {
			t.put(' ');
			t.open_object();
			// An array counts as a level of its own, so an object inside it is two deeper than the
			// object holding the array, where a direct member object is one deeper.
			t.member(depth + 2, "index");
			t.integer(int32_t(channel.index));
			t.member(depth + 2, "name");
			t.quoted(channel.name.c_str());
			t.member(depth + 2, "type");
			t.quoted(channel_type_name(channel.type));
			t.close_object(depth + 2);
		}
		t.bytes(" ]", 2);
	}
	// The channel names above have already stopped any type without a name, and this check covers
	// the unchecked reads below.
	check_stream_data(stream);
	t.member(depth, "data");
	// Covers a stream without channels too, whose element has 0 floats.
	if (stream.size == 0 || stream_element_floats(stream) == 0) {
		t.null();
	} else {
		t.put('[');
		const char *position = stream.data.begin();
		for (uint32_t e = 0; e < stream.size; ++e) {
			for (const Stream::Channel &channel : stream.channels) {
				const uint32_t floats = channel_type_floats(channel.type);
				for (uint32_t k = 0; k < floats; ++k) {
					float value;
					std::memcpy(&value, position + 4 * k, sizeof value);
					t.element_float(value);
				}
				position += channel_type_size(channel.type);
			}
		}
		t.bytes(" ]", 2);
	}
	t.member(depth, "size");
	t.integer(int32_t(stream.size));
	t.member(depth, "stride");
	t.integer(int32_t(stream.stride));
	t.close_object(depth);
}

void write_geometry(Text &t, const Geometry &geometry, int32_t depth)
{
	t.open_object();
	if (!geometry.indices.streams.empty()) {
		const Indices &indices = geometry.indices;
		t.member(depth, "indices");
		t.open_object();
		t.member(depth + 1, "size");
		t.integer(int32_t(indices.size));
		t.member(depth + 1, "streams");
		t.put('[');
		// An empty list comes out as null in its place, so the lists stay matched to the vertex
		// streams.
		for (const Vector<unsigned> &list : indices.streams) {
			t.put(' ');
			t.integers(list);
		}
		t.bytes(" ]", 2);
		t.member(depth + 1, "type");
		t.quoted(primitive_type_name(indices.type));
		t.close_object(depth + 1);
	}
	if (!geometry.materials.empty()) {
		t.member(depth, "materials");
		t.put('[');
		for (const Geometry::Material &material : geometry.materials) {
			t.put(' ');
			t.open_object();
			t.member(depth + 2, "name");
			t.quoted(material.name.c_str());
			t.member(depth + 2, "primitives");
			t.integers(material.primitives);
			t.close_object(depth + 2);
		}
		t.bytes(" ]", 2);
	}
	if (geometry.skin.length() != 0) {
		t.member(depth, "skin");
		t.quoted(geometry.skin.c_str());
	}
	if (!geometry.smoothing.empty()) {
		t.member(depth, "smoothing");
		t.integers(geometry.smoothing);
	}
	if (!geometry.streams.empty()) {
		t.member(depth, "streams");
		t.put('[');
		for (const Stream &stream : geometry.streams) {
			t.put(' ');
			write_stream(t, stream, depth + 2);
		}
		t.bytes(" ]", 2);
	}
	t.close_object(depth);
}

void write_skin(Text &t, const Skin &skin, int32_t depth)
{
	t.open_object();
	t.member(depth, "bind_matrix");
	t.floats(skin.bind_matrix, 16);
	t.member(depth, "joints");
	if (skin.joints.empty()) {
		t.null();
	} else {
		t.put('[');
		for (const Skin::Joint &joint : skin.joints) {
			t.put(' ');
			t.open_object();
			t.member(depth + 2, "inv_bind_matrix");
			t.floats(joint.inv_bind_matrix, 16);
			t.member(depth + 2, "name");
			t.quoted(joint.name.c_str());
			t.close_object(depth + 2);
		}
		t.bytes(" ]", 2);
	}
	t.close_object(depth);
}

void write_animation(Text &t, const Animation &animation, int32_t depth)
{
	t.open_object();
	t.member(depth, "node");
	t.quoted(animation.node.c_str());
	t.member(depth, "parameter");
	t.quoted(animation.parameter.c_str());
	t.member(depth, "stream");
	// A direct member, hence depth + 1, where a geometry's streams sit in an array and take depth
	// + 2.
	write_stream(t, animation.stream, depth + 1);
	if (!animation.times.empty()) {
		t.member(depth, "times");
		t.floats(animation.times.begin(), animation.times.size());
	}
	t.close_object(depth);
}

} // namespace

void write_scene_text(const SceneDatabase &db, OutputBuffer &out)
{
	Text t(out, db.allocator());
	// The roots are looked up before anything is written, as the tree writer does.
	Vector<NodeMember> roots(db.allocator());
	node_members(db, db.root_names, 1, roots);
	if (!db.animations.empty()) {
		t.member(-1, "animations");
		t.put('[');
		for (const Animation &animation : db.animations) {
			t.put(' ');
			write_animation(t, animation, 1);
		}
		t.bytes(" ]", 2);
	}
	if (db.geometries.size() != 0) {
		t.member(-1, "geometries");
		t.open_object();
		// The map already iterates in strcmp order, so unlike the roots its entries need no
		// sorting.
		for (const auto &entry : db.geometries) {
			t.member(0, entry.first.c_str());
			write_geometry(t, entry.second, 1);
		}
		t.close_object(0);
	}
	t.member(-1, "nodes");
	// The nodes member is written even without roots, as null, whereas empty animations,
	// geometries and skins leave out their member.
	if (roots.empty()) {
		t.null();
	} else {
		t.open_object();
		for (const NodeMember &root : roots) {
			t.member(0, root.name);
			write_node(t, db, *root.node, root.times, 0, 1);
		}
		t.close_object(0);
	}
	if (db.skins.size() != 0) {
		t.member(-1, "skins");
		t.open_object();
		for (const auto &entry : db.skins) {
			t.member(0, entry.first.c_str());
			write_skin(t, entry.second, 1);
		}
		t.close_object(0);
	}
	t.member(-1, "source_path");
	t.quoted(db.source_path.c_str());
	t.put('\n');
	// Hands over the last, partly filled block; without it the end of the text would be lost.
	t.spill();
}

} // namespace gorvane
