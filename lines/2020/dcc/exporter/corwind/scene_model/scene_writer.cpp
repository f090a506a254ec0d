/*
 * Builds the scene as a tree of config values, from the takes, geometries, roots and skins down to
 * single numbers. Each public write function turns its value into an object and hands new members
 * or array elements to the helpers, which fill them. A value that nothing is pushed into stays
 * nil, and the text leaves such a member out. The order of the calls does not shape the text,
 * since members print in key-byte order, but what is written has to match scene_text.cpp.
 */
#include "scene_model/scene_writer.h"
#include "scene_model/stream_data.h"

#include <cstring>

namespace gorvane {
namespace scene {

namespace {

// Counts go out through the 32-bit int kind: 2^31 and above wrap to negative, as the file's
// readers expect of this line.
void set_count(DynamicConfigValue &v, uint32_t count) { v = int32_t(count); }

void push_floats(DynamicConfigValue &array, const float *values, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i)
		array.push() = values[i];
}

void write_strings(const Vector<DynamicString> &strings, DynamicConfigValue &out)
{
	for (const DynamicString &s : strings)
		out.push().set_string(s.c_str());
}

void write_ints(const Array<unsigned> &values, DynamicConfigValue &out)
{
	for (unsigned v : values)
		set_count(out.push(), v);
}

// A type such as 7, which has a size but no name, leaves just the index and the name.
void write_channel(const Stream::Channel &channel, DynamicConfigValue &out)
{
	set_count(out["index"], channel.index);
	out["name"].set_string(channel.name.c_str());
	if (const char *type = channel_type_name(channel.type))
		out["type"].set_string(type);
}

void write_stream_data(const Stream &stream, DynamicConfigValue &out)
{
	// Returning true for each value lets the walk run to its end; if it yields none, the data
	// member stays nil.
	walk_stream_data(stream, [&out](float value) {
		out.push() = value;
		return true;
	});
}

void write_indices(const Indices &indices, DynamicConfigValue &out)
{
	set_count(out["size"], indices.size);
	DynamicConfigValue &streams = out["streams"];
	for (const Indices::Stream &list : indices.streams) {
		// The element is pushed before the list is tested, so an empty list still takes its place,
		// as a nil, and later lists keep lining up with their vertex streams.
		DynamicConfigValue &element = streams.push();
		if (!list.values.empty())
			write_ints(list.values, element);
	}
	if (const char *type = primitive_type_name(indices.type))
		out["type"].set_string(type);
}

void write_material(const Geometry::Material &material, DynamicConfigValue &out)
{
	out["name"].set_string(material.name.c_str());
	if (!material.primitives.empty())
		write_ints(material.primitives, out["primitives"]);
}

const Node *find_node(const SceneDatabase &database, const DynamicString &name)
{
	// The returned pointer reaches into the database and is good only while the nodes there stay
	// unchanged.
	auto at = database.nodes.find(name);
	return at == database.nodes.end() ? nullptr : &at->value;
}

void write_named_nodes(
	const SceneDatabase &database, const Vector<DynamicString> &names, DynamicConfigValue &out)
{
	// When no name is found, out is never indexed and stays nil, so no empty object appears in the
	// text.
	for (const DynamicString &name : names) {
		const Node *node = find_node(database, name);
		if (node)
			write_node(database, *node, out[name.c_str()]);
	}
}

} // namespace

void write_stream(const Stream &stream, DynamicConfigValue &out)
{
	out.set_empty_object();
	if (!stream.channels.empty()) {
		DynamicConfigValue &channels = out["channels"];
		for (const Stream::Channel &channel : stream.channels)
			write_channel(channel, channels.push());
	}
	if (stream_has_data(stream))
		write_stream_data(stream, out["data"]);
	set_count(out["size"], stream.size);
	set_count(out["stride"], stream.stride);
}

void write_animation(const Animation &animation, DynamicConfigValue &out)
{
	out.set_empty_object();
	out["node"].set_string(animation.node.c_str());
	out["parameter"].set_string(animation.parameter.c_str());
	write_stream(animation.stream, out["stream"]);
	if (!animation.times.empty())
		push_floats(out["times"], animation.times.begin(), animation.times.size());
}

void write_skin(const Skin &skin, DynamicConfigValue &out)
{
	out.set_empty_object();
	if (has_non_zero(skin.bind_matrix))
		push_floats(out["bind_matrix"], skin.bind_matrix, 16);
	// Leaves before the joints member is made; a skin with neither a bind matrix nor joints stays
	// an empty object.
	if (skin.joints.empty())
		return;
	DynamicConfigValue &joints = out["joints"];
	for (const Skin::Joint &joint : skin.joints) {
		DynamicConfigValue &j = joints.push();
		push_floats(j["inv_bind_matrix"], joint.inv_bind_matrix, 16);
		j["name"].set_string(joint.name.c_str());
	}
}

void write_geometry(const SceneDatabase &, const Geometry &geometry, DynamicConfigValue &out)
{
	out.set_empty_object();
	// The test is on the lists, not on the count: without lists, even a non-zero indices.size is
	// not written.
	if (!geometry.indices.streams.empty())
		write_indices(geometry.indices, out["indices"]);
	if (!geometry.materials.empty()) {
		DynamicConfigValue &materials = out["materials"];
		for (const Geometry::Material &material : geometry.materials)
			write_material(material, materials.push());
	}
	if (!geometry.skin.empty())
		out["skin"].set_string(geometry.skin.c_str());
	if (!geometry.smoothing.empty())
		write_ints(geometry.smoothing, out["smoothing"]);
	if (!geometry.streams.empty()) {
		DynamicConfigValue &streams = out["streams"];
		for (const Stream &stream : geometry.streams)
			write_stream(stream, streams.push());
	}
}

// Children go through write_named_nodes, which calls back here, so the nesting of the tree follows
// the node hierarchy and the child names must not lead back to an ancestor.
void write_node(const SceneDatabase &database, const Node &node, DynamicConfigValue &out)
{
	out.set_empty_object();
	if (!node.children.empty())
		write_named_nodes(database, node.children, out["children"]);
	if (!node.geometries.empty())
		write_strings(node.geometries, out["geometries"]);
	push_floats(out["local"], node.local, 16);
	if (!node.parent.empty())
		out["parent"].set_string(node.parent.c_str());
}

void write_scene_database(const SceneDatabase &database, DynamicConfigValue &out)
{
	// Resetting first keeps anything the value held before from mixing with the members set below.
	out.set_nil();
	out.set_empty_object();
	auto first_take = database.animation_takes.begin();
	if (first_take != database.animation_takes.end() && !first_take->value.animations.empty()) {
		DynamicConfigValue &animations = out["animations"];
		for (const Animation &animation : first_take->value.animations)
			write_animation(animation, animations.push());
	}
	if (database.geometries.size() > 0) {
		DynamicConfigValue &geometries = out["geometries"];
		for (auto g = database.geometries.begin(); g != database.geometries.end(); ++g)
			write_geometry(database, g->value, geometries[g->key.c_str()]);
	}
	if (!database.roots.empty())
		write_named_nodes(database, database.roots, out["nodes"]);
	if (database.skins.size() > 0) {
		DynamicConfigValue &skins = out["skins"];
		for (auto s = database.skins.begin(); s != database.skins.end(); ++s)
			write_skin(s->value, skins[s->key.c_str()]);
	}
	// Written without a test, so an unsaved scene has the member too, with an empty string.
	out["source_path"].set_string(database.source_path.c_str());
}

} // namespace scene
} // namespace gorvane
