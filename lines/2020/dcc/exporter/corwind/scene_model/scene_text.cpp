/*
 * Streams a scene as indented text in one pass: the write functions walk the records, and Text
 * turns keys, numbers and strings into bytes. Nothing sorts the members afterwards, so each
 * function emits them in ascending key-byte order by hand, and a new member has to go in at its
 * sorted place. Maps already iterate in that order; lists of node names do not and pass through
 * named_nodes first. The members, and the conditions for leaving them out, mirror
 * scene_writer.cpp, so the two have to change together.
 */
#include "scene_model/scene_text.h"
#include "scene_model/stream_data.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace gorvane {
namespace scene {

namespace {

// Room a number's text never exceeds.
const uint32_t NUMBER_ROOM = 32;

struct Text
{
	OutputBuffer &out;

	void bytes(const char *p, uint32_t n) { out.write(p, n); }
	void text(const char *s) { bytes(s, uint32_t(std::strlen(s))); }
	void put(char c)
	{
		if (out.available() == 0)
			out.flush();
		// Still no room after the flush means the cursor must not be written through, so the byte
		// goes by way of write.
		if (out.available() == 0) {
			out.write(&c, 1);
			return;
		}
		*out._cursor = c;
		out.produce(1);
	}
	void tabs(int n)
	{
		for (int i = 0; i < n; ++i)
			put('\t');
	}

	// Numbers are printed straight into the buffer when it has room, as the tree writer prints
	// them: ints "%i", floats "%g" of the float widened to double.
	template <class Print> void number(Print print)
	{
		// Flushing early aims to give the print 32 bytes in one piece; the room is asked for again
		// because the flush may not have made that much.
		if (out.available() < NUMBER_ROOM)
			out.flush();
		if (out.available() >= NUMBER_ROOM) {
			out.produce(uint32_t(print(out._cursor, out._cursor + NUMBER_ROOM) - out._cursor));
			return;
		}
		char buffer[NUMBER_ROOM];
		bytes(buffer, uint32_t(print(buffer, buffer + NUMBER_ROOM) - buffer));
	}
	void integer(int32_t i)
	{
		// The longest value, -2147483648, takes 11 characters, so 32 bytes always suffice and the
		// error code of to_chars is not looked at.
		number([i](char *at, char *end) { return std::to_chars(at, end, i).ptr; });
	}
	void floating(float f)
	{
		// Six significant digits make 0.1f print as 0.1 and 1234567.0f as 1.23457e+06. Unlike
		// printf, to_chars ignores the locale, so the decimal point stays a point.
		number([f](char *at, char *end) {
			return std::to_chars(at, end, double(f), std::chars_format::general, 6).ptr;
		});
	}

	// Only '"' and '\' are escaped.
	void quoted(const char *s)
	{
		put('"');
		// Stretches without escapes go out in one piece. After a backslash the run restarts at the
		// escaped character itself, which then leaves with the next stretch: a"b is sent as a,
		// then \, then "b.
		const char *run = s;
		for (; *s; ++s)
			if (*s == '"' || *s == '\\') {
				bytes(run, uint32_t(s - run));
				put('\\');
				run = s;
			}
		bytes(run, uint32_t(s - run));
		put('"');
	}
	// Keys of letters, digits and '_' are bare, others quoted.
	void key(const char *s)
	{
		for (const char *c = s; *c; ++c) {
			const unsigned char u = static_cast<unsigned char>(*c);
			if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_')) {
				quoted(s);
				return;
			}
		}
		text(s);
	}

	// Objects at depth d (-1 for the root, which has no braces) put each member on its own line
	// with d + 1 tabs; arrays stay on one line.
	void open_object(int depth)
	{
		if (depth >= 0)
			put('{');
	}
	void member(int depth, const char *name)
	{
		// The newline comes before the member, not after it, so the text opens with a newline; at
		// the root, depth -1 gives members no tabs.
		put('\n');
		tabs(depth + 1);
		key(name);
		bytes(" = ", 3);
	}
	void close_object(int depth)
	{
		put('\n');
		if (depth >= 0) {
			tabs(depth);
			put('}');
		}
	}
	// Each element brings its own leading space and there are no commas: 1 and 2 give [ 1 2 ], and
	// an empty array gives [ ].
	void open_array() { put('['); }
	void element() { put(' '); }
	void close_array() { bytes(" ]", 2); }

	void floats(const float *values, uint32_t count)
	{
		open_array();
		for (uint32_t i = 0; i < count; ++i) {
			element();
			floating(values[i]);
		}
		close_array();
	}
	// Counts go out as 32-bit ints: 2^31 and above print negative.
	void ints(const Array<unsigned> &values)
	{
		open_array();
		for (unsigned v : values) {
			element();
			integer(int32_t(v));
		}
		close_array();
	}
};

void write_stream(Text &t, const Stream &stream, int depth)
{
	t.open_object(depth);
	if (!stream.channels.empty()) {
		t.member(depth, "channels");
		t.open_array();
		for (const Stream::Channel &channel : stream.channels) {
			t.element();
			// Members sit one level below depth and objects inside their arrays one more, hence
			// depth + 2: with depth 1, a channel's members get 4 tabs and its closing brace 3.
			t.open_object(depth + 2);
			t.member(depth + 2, "index");
			t.integer(int32_t(channel.index));
			t.member(depth + 2, "name");
			t.quoted(channel.name.c_str());
			if (const char *type = channel_type_name(channel.type)) {
				t.member(depth + 2, "type");
				t.quoted(type);
			}
			t.close_object(depth + 2);
		}
		t.close_array();
	}
	// A walk that yields no value leaves the member out, as an empty member of the tree is.
	bool any = false;
	// The probe notes the first value and returns false to end the walk, where the writing walk
	// returns true to go on. It has to run first because a member already sent to the buffer
	// cannot be taken back.
	if (stream_has_data(stream))
		walk_stream_data(stream, [&any](float) { return !(any = true); });
	if (any) {
		t.member(depth, "data");
		t.open_array();
		walk_stream_data(stream, [&t](float value) {
			t.element();
			t.floating(value);
			return true;
		});
		t.close_array();
	}
	t.member(depth, "size");
	t.integer(int32_t(stream.size));
	t.member(depth, "stride");
	t.integer(int32_t(stream.stride));
	t.close_object(depth);
}

void write_animation(Text &t, const Animation &animation, int depth)
{
	t.open_object(depth);
	t.member(depth, "node");
	t.quoted(animation.node.c_str());
	t.member(depth, "parameter");
	t.quoted(animation.parameter.c_str());
	t.member(depth, "stream");
	write_stream(t, animation.stream, depth + 1);
	if (!animation.times.empty()) {
		t.member(depth, "times");
		t.floats(animation.times.begin(), animation.times.size());
	}
	t.close_object(depth);
}

void write_skin(Text &t, const Skin &skin, int depth)
{
	t.open_object(depth);
	if (has_non_zero(skin.bind_matrix)) {
		t.member(depth, "bind_matrix");
		t.floats(skin.bind_matrix, 16);
	}
	if (!skin.joints.empty()) {
		t.member(depth, "joints");
		t.open_array();
		for (const Skin::Joint &joint : skin.joints) {
			t.element();
			t.open_object(depth + 2);
			t.member(depth + 2, "inv_bind_matrix");
			t.floats(joint.inv_bind_matrix, 16);
			t.member(depth + 2, "name");
			t.quoted(joint.name.c_str());
			t.close_object(depth + 2);
		}
		t.close_array();
	}
	t.close_object(depth);
}

void write_geometry(Text &t, const Geometry &geometry, int depth)
{
	t.open_object(depth);
	if (!geometry.indices.streams.empty()) {
		const Indices &indices = geometry.indices;
		t.member(depth, "indices");
		t.open_object(depth + 1);
		t.member(depth + 1, "size");
		t.integer(int32_t(indices.size));
		t.member(depth + 1, "streams");
		t.open_array();
		for (const Indices::Stream &list : indices.streams) {
			t.element();
			// The null holds the place, so later lists keep the position that pairs them with
			// their vertex stream.
			if (list.values.empty())
				t.bytes("null", 4);
			else
				t.ints(list.values);
		}
		t.close_array();
		if (const char *type = primitive_type_name(indices.type)) {
			t.member(depth + 1, "type");
			t.quoted(type);
		}
		t.close_object(depth + 1);
	}
	if (!geometry.materials.empty()) {
		t.member(depth, "materials");
		t.open_array();
		for (const Geometry::Material &material : geometry.materials) {
			t.element();
			t.open_object(depth + 2);
			t.member(depth + 2, "name");
			t.quoted(material.name.c_str());
			if (!material.primitives.empty()) {
				t.member(depth + 2, "primitives");
				t.ints(material.primitives);
			}
			t.close_object(depth + 2);
		}
		t.close_array();
	}
	if (!geometry.skin.empty()) {
		t.member(depth, "skin");
		t.quoted(geometry.skin.c_str());
	}
	if (!geometry.smoothing.empty()) {
		t.member(depth, "smoothing");
		t.ints(geometry.smoothing);
	}
	if (!geometry.streams.empty()) {
		t.member(depth, "streams");
		t.open_array();
		for (const Stream &stream : geometry.streams) {
			t.element();
			write_stream(t, stream, depth + 2);
		}
		t.close_array();
	}
	t.close_object(depth);
}

// Both pointers are borrowed, the key from the list of names and the node from the database, so
// neither may change while the entries are in use.
struct NamedNode
{
	const char *key;
	const Node *node;
	size_t order; // place among the names: equal keys keep it
};

// The named nodes that exist, as members of one object: in key-byte order, one member per key
// (the last of a repeated name, as a second write of the same member replaces the first).
std::vector<NamedNode> named_nodes(const SceneDatabase &database, const Vector<DynamicString> &names)
{
	std::vector<NamedNode> found;
	for (const DynamicString &name : names) {
		auto at = database.nodes.find(name);
		if (at != database.nodes.end())
			found.push_back({name.c_str(), &at->value, found.size()});
	}
	// Not stable_sort: its scratch buffer comes from the library's nothrow new, which a plug-in's
	// own delete must not free.
	std::sort(found.begin(), found.end(), [](const NamedNode &a, const NamedNode &b) {
		// strcmp compares bytes as unsigned, which gives the key-byte order; the place breaks
		// ties, so the result is fixed although std::sort is not stable.
		const int order = std::strcmp(a.key, b.key);
		return order != 0 ? order < 0 : a.order < b.order;
	});
	std::vector<NamedNode> unique;
	// The last entry of each run of equal keys is kept: names b, a, b sort to a(1), b(0), b(2) and
	// leave a(1), b(2).
	for (size_t i = 0; i < found.size(); ++i)
		if (i + 1 == found.size() || std::strcmp(found[i].key, found[i + 1].key) != 0)
			unique.push_back(found[i]);
	return unique;
}

void write_node(Text &t, const SceneDatabase &database, const Node &node, int depth);

void write_named_nodes(
	Text &t, const SceneDatabase &database, const Vector<DynamicString> &names, int depth, const char *name)
{
	const std::vector<NamedNode> nodes = named_nodes(database, names);
	// Tested after the lookup, so a list whose names are all unknown leaves no member behind.
	if (nodes.empty())
		return;
	t.member(depth, name);
	t.open_object(depth + 1);
	for (const NamedNode &n : nodes) {
		t.member(depth + 1, n.key);
		write_node(t, database, *n.node, depth + 2);
	}
	t.close_object(depth + 1);
}

// Recurses through write_named_nodes, two depths per generation, and ends only at nodes without
// known children, so the child names must not form a cycle. A node named by two parents is written
// in full under each.
void write_node(Text &t, const SceneDatabase &database, const Node &node, int depth)
{
	t.open_object(depth);
	if (!node.children.empty())
		write_named_nodes(t, database, node.children, depth, "children");
	if (!node.geometries.empty()) {
		t.member(depth, "geometries");
		t.open_array();
		for (const DynamicString &g : node.geometries) {
			t.element();
			t.quoted(g.c_str());
		}
		t.close_array();
	}
	t.member(depth, "local");
	t.floats(node.local, 16);
	if (!node.parent.empty()) {
		t.member(depth, "parent");
		t.quoted(node.parent.c_str());
	}
	t.close_object(depth);
}

} // namespace

void write_scene_text(const SceneDatabase &database, OutputBuffer &out)
{
	Text t{out};
	const int root = -1;
	auto first_take = database.animation_takes.begin();
	if (first_take != database.animation_takes.end() && !first_take->value.animations.empty()) {
		t.member(root, "animations");
		t.open_array();
		for (const Animation &animation : first_take->value.animations) {
			t.element();
			write_animation(t, animation, 1);
		}
		t.close_array();
	}
	if (database.geometries.size() > 0) {
		t.member(root, "geometries");
		t.open_object(0);
		for (auto g = database.geometries.begin(); g != database.geometries.end(); ++g) {
			t.member(0, g->key.c_str());
			write_geometry(t, g->value, 1);
		}
		t.close_object(0);
	}
	if (!database.roots.empty())
		write_named_nodes(t, database, database.roots, root, "nodes");
	if (database.skins.size() > 0) {
		t.member(root, "skins");
		t.open_object(0);
		for (auto s = database.skins.begin(); s != database.skins.end(); ++s) {
			t.member(0, s->key.c_str());
			write_skin(t, s->value, 1);
		}
		t.close_object(0);
	}
	// Written even when empty, so an empty database gives a newline, source_path = "" and a
	// closing newline.
	t.member(root, "source_path");
	t.quoted(database.source_path.c_str());
	t.close_object(root);
}

} // namespace scene
} // namespace gorvane
