/*
 * Turns a filled scene database into a tree of config values, each function filling the value its
 * caller has just made for the record. Nodes come out nested, from the root names down through the
 * children, so a node that no root reaches is not written; geometries, skins and animations come
 * straight from their containers. Root and child names are resolved by a lookup that asserts, and
 * number arrays are sized in one step before they are set. A reference to a member or element is
 * used up before the next one beside it is made, so nothing depends on whether making one moves
 * the others.
 */
#include "kvx_scene/write_scene_database.h"

#include "foundation/error/assert.h"
#include "kvx_scene/stream_layout.h"

#include <cstring>

namespace gorvane {
namespace {

// Indexed by the enum's value: CT_MATRIX4x4 is 4 and picks the fifth name. A new named type needs
// its name at the matching place, because a list shorter than NAMED_CHANNEL_TYPES still compiles
// and leaves null entries.
const char *const CHANNEL_TYPE_NAMES[NAMED_CHANNEL_TYPES] = {
	"CT_FLOAT1", "CT_FLOAT2", "CT_FLOAT3", "CT_FLOAT4", "CT_MATRIX4x4", "CT_QUATERNION"};
const char *const PRIMITIVE_TYPE_NAMES[PRIMITIVE_TYPES] = {"TRIANGLE_LIST"};

// Long arrays are made at their full size first (the text is the same as element by element),
// so a million-element list is not copied again at every growth.
DynamicConfigValue *make_elements(uint32_t n, DynamicConfigValue &out)
{
	// With no elements the value is not touched and stays null; the callers' loops then run zero
	// times and never use the null pointer.
	if (n == 0)
		return nullptr;
	// Asking for the last index makes all the elements before it too: n = 16 asks for element 15
	// and gets 0 to 15.
	out[n - 1];
	return &out[0u];
}

void write_floats(const float *values, uint32_t n, DynamicConfigValue &out)
{
	DynamicConfigValue *elements = make_elements(n, out);
	for (uint32_t i = 0; i < n; ++i)
		elements[i].set_float(values[i]);
}

void write_integers(const Vector<unsigned> &values, DynamicConfigValue &out)
{
	DynamicConfigValue *elements = make_elements(values.size(), out);
	for (uint32_t i = 0; i < values.size(); ++i)
		elements[i].set_integer(int32_t(values[i]));
}

const Node &node_named(const SceneDatabase &db, const DynamicString &name)
{
	const Node *node = find_node(db, name.c_str());
	GV_ASSERT_MESSAGE(node, "node \"%s\" is not in the nodes map", name.c_str());
	return *node;
}

// `depth` counts the ancestors written above the node: a node with as many ancestors as there are
// nodes in the map is on a loop.
void write_node_at(const SceneDatabase &db, const Node &node, uint32_t depth, DynamicConfigValue &out)
{
	if (node.parent.length() != 0)
		out["parent"].set_string(node.parent.c_str());
	write_floats(node.local, 16, out["local"]);
	// push appends, so a node listed twice by its parent, which fills the same value twice, gets
	// its geometries twice, while parent and local are only set again. The text writer reproduces
	// this with a count.
	if (!node.geometries.empty()) {
		DynamicConfigValue &geometries = out["geometries"];
		for (const DynamicString &name : node.geometries)
			geometries.push().set_string(name.c_str());
	}
	if (!node.children.empty()) {
		DynamicConfigValue &children = out["children"];
		for (const DynamicString &name : node.children) {
			const Node &child = node_named(db, name);
			// With 3 nodes a chain a, b, c passes with 1 < 3 and 2 < 3; if c lists a again, 3 < 3
			// fails before the recursion goes on.
			GV_ASSERT_MESSAGE(
				depth + 1 < db.nodes.size(), "the node hierarchy loops through \"%s\"", name.c_str());
			write_node_at(db, child, depth + 1, children[name.c_str()]);
		}
	}
}

void write_indices(const Indices &indices, DynamicConfigValue &out)
{
	out["size"].set_integer(int32_t(indices.size));
	DynamicConfigValue &lists = out["streams"];
	// An empty list still takes its element, as null, so a list's position keeps matching its
	// vertex stream.
	for (const Vector<unsigned> &list : indices.streams)
		write_integers(list, lists.push());
	out["type"].set_string(primitive_type_name(indices.type));
}

void write_material(const Geometry::Material &material, DynamicConfigValue &out)
{
	out["name"].set_string(material.name.c_str());
	write_integers(material.primitives, out["primitives"]);
}

} // namespace

const char *channel_type_name(uint32_t type)
{
	GV_ASSERT_MESSAGE(type < NAMED_CHANNEL_TYPES, "channel type %u has no name", type);
	return CHANNEL_TYPE_NAMES[type];
}

const char *primitive_type_name(uint32_t type)
{
	GV_ASSERT_MESSAGE(type < PRIMITIVE_TYPES, "primitive type %u has no name", type);
	return PRIMITIVE_TYPE_NAMES[type];
}

void write_scene_database(const SceneDatabase &db, DynamicConfigValue &out)
{
	out.set_empty_object();
	DynamicConfigValue &nodes = out["nodes"];
	for (const DynamicString &name : db.root_names)
		write_node(db, node_named(db, name), nodes[name.c_str()]);
	if (db.geometries.size() != 0) {
		DynamicConfigValue &geometries = out["geometries"];
		for (const auto &entry : db.geometries)
			write_geometry(db, entry.second, geometries[entry.first.c_str()]);
	}
	if (!db.animations.empty()) {
		DynamicConfigValue &animations = out["animations"];
		for (const Animation &animation : db.animations)
			write_animation(animation, animations.push());
	}
	if (db.skins.size() != 0) {
		DynamicConfigValue &skins = out["skins"];
		for (const auto &entry : db.skins)
			write_skin(entry.second, skins[entry.first.c_str()]);
	}
	out["source_path"].set_string(db.source_path.c_str());
}

void write_node(const SceneDatabase &db, const Node &node, DynamicConfigValue &out)
{
	write_node_at(db, node, 0, out);
}

void write_geometry(const SceneDatabase &, const Geometry &geometry, DynamicConfigValue &out)
{
	// An object even when the geometry holds nothing to write.
	out.set_empty_object();
	if (!geometry.indices.streams.empty())
		write_indices(geometry.indices, out["indices"]);
	if (!geometry.materials.empty()) {
		DynamicConfigValue &materials = out["materials"];
		for (const Geometry::Material &material : geometry.materials)
			write_material(material, materials.push());
	}
	if (geometry.skin.length() != 0)
		out["skin"].set_string(geometry.skin.c_str());
	if (!geometry.smoothing.empty())
		write_integers(geometry.smoothing, out["smoothing"]);
	if (!geometry.streams.empty()) {
		DynamicConfigValue &streams = out["streams"];
		for (const Stream &stream : geometry.streams)
			write_stream(stream, streams.push());
	}
}

void write_skin(const Skin &skin, DynamicConfigValue &out)
{
	write_floats(skin.bind_matrix, 16, out["bind_matrix"]);
	DynamicConfigValue &joints = out["joints"];
	for (const Skin::Joint &joint : skin.joints) {
		DynamicConfigValue &value = joints.push();
		write_floats(joint.inv_bind_matrix, 16, value["inv_bind_matrix"]);
		value["name"].set_string(joint.name.c_str());
	}
}

void write_animation(const Animation &animation, DynamicConfigValue &out)
{
	out["node"].set_string(animation.node.c_str());
	out["parameter"].set_string(animation.parameter.c_str());
	write_stream(animation.stream, out["stream"]);
	if (!animation.times.empty())
		write_floats(animation.times.begin(), animation.times.size(), out["times"]);
}

void write_stream(const Stream &stream, DynamicConfigValue &out)
{
	DynamicConfigValue &channels = out["channels"];
	for (const Stream::Channel &channel : stream.channels) {
		DynamicConfigValue &value = channels.push();
		value["index"].set_integer(int32_t(channel.index));
		value["name"].set_string(channel.name.c_str());
		value["type"].set_string(channel_type_name(channel.type));
	}
	// Must come before the walk below, which reads the bytes without any further bounds check.
	check_stream_data(stream);
	// The count is a 32-bit product and has to stay within MAX_WRITTEN_NUMBERS. Three elements of
	// a CT_FLOAT3 and a CT_FLOAT2 channel make 3 * 5 = 15 numbers, read from 3 * 20 = 60 bytes.
	DynamicConfigValue *data = make_elements(stream.size * stream_element_floats(stream), out["data"]);
	const char *position = stream.data.begin();
	for (uint32_t e = 0; e < stream.size; ++e) {
		for (const Stream::Channel &channel : stream.channels) {
			const uint32_t floats = channel_type_floats(channel.type);
			for (uint32_t k = 0; k < floats; ++k) {
				float value;
				// Copied out because the data is a plain byte buffer, which may not be read
				// through a float pointer.
				std::memcpy(&value, position + 4 * k, sizeof value);
				(data++)->set_float(value);
			}
			position += channel_type_size(channel.type);
		}
	}
	out["size"].set_integer(int32_t(stream.size));
	out["stride"].set_integer(int32_t(stream.stride));
}

} // namespace gorvane
