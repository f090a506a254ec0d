/*
 * Builds the value tree of a scene file from a SceneDatabase, and translates between type names
 * and their numbers. write_scene_database drives it: one NodeWriter descends from the root nodes,
 * then the geometries, the first take's animations and the skins are filled in turn. The record
 * writers return null or a refusal text, and a caller that gets a text stops at once and passes it
 * up, adding the enclosing record's name for a stream or a joint. Which streams count as empty or
 * lacking data is asked of stream_values.
 */
#include "scene_tree/scene_tree_serialization.h"
#include "scene_tree/stream_values.h"
#include "scene_tree/write_refusals.h"

#include "foundation/config/dynamic_config_value.h"

#include <cmath>
#include <cstring>

namespace gorvane {

namespace {

using stream_values::u32_number;
using write_refusals::non_finite;

// Sizes an array that is about to receive `count` elements in one block. A value without content
// stays so when nothing comes, and the text is the same either way: this only spares the
// regrowth of large arrays (stream data, index streams).
void reserve_array(DynamicConfigValue &array, uint64_t count)
{
	// An array that already holds elements is left alone, since making it empty would drop them; a
	// count beyond 32 bits would be cut by the cast, so such an array just grows by push.
	if (count > 0 && count <= UINT32_MAX && array.is_nil())
		array.set_empty_array(unsigned(count));
}

// False at the first non-finite value: the reader refuses what "%.17g" prints for it.
bool append_numbers(DynamicConfigValue &array, const float *values, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i) {
		if (!std::isfinite(values[i]))
			return false;
		array.push().set_number(double(values[i]));
	}
	return true;
}

void append_numbers(DynamicConfigValue &array, const scene_tree_sdk::vector<uint32_t> &values)
{
	reserve_array(array, values.size());
	for (uint32_t v : values)
		array.push().set_number(u32_number(v));
}

// False at the first non-finite value.
bool write_data(const scene_tree_sdk::Stream &stream, DynamicConfigValue &data)
{
	// Not a refusal: true with nothing pushed leaves the member without content, and it is not
	// printed.
	if (!stream_values::data_is_read(stream))
		return true;
	// The count is exact because a type without floats adds 0: channels CT_FLOAT3 and CT_FLOAT2
	// with a size of 4 reserve (3 + 2) * 4 = 20 numbers.
	reserve_array(data, stream_values::element_floats(stream) * stream.size);
	return stream_values::visit_data(
		stream, [&data](const float *values, uint32_t count) { return append_numbers(data, values, count); });
}

// Writes a node tree with an explicit bound on its depth and a mark per node, so that a node listed
// twice (a cycle, or a child of two parents) is refused instead of recursing without end.
struct NodeWriter
{
	// A node is IN_PROGRESS while its subtree is being written, so meeting that mark again means a
	// cycle; meeting WRITTEN means a second listing elsewhere.
	enum Mark : uint8_t
	{
		UNSEEN,
		IN_PROGRESS,
		WRITTEN
	};

	// Index and marks follow the positions in database.nodes, so the node list must not change
	// while the writer lives.
	NodeWriter(const scene_tree_sdk::SceneDatabase &database)
		: _database(database), _index(database.allocator), _marks(database.allocator)
	{
		_index.update(database.nodes);
		_marks.resize(database.nodes.size());
		if (_marks.size())
			std::memset(_marks.begin(), UNSEEN, _marks.size());
	}

	const char *write(const scene_tree_sdk::Node &node, DynamicConfigValue &value, uint32_t level)
	{
		// Tested before the marks, so a cycle long enough to pass the bound is reported as too
		// deep, not as a cycle.
		if (level > MAX_NODE_DEPTH)
			return write_refusals::too_deep(node.name.c_str(), level);
		// A node from outside the database (a caller's own) has no mark; nothing can list it.
		const uint64_t position = uint64_t(&node - _database.nodes.begin());
		uint8_t spare = UNSEEN;
		// The reference is held across the recursion below, which works because _marks keeps its
		// size after the constructor.
		uint8_t &mark = position < _marks.size() ? _marks[uint32_t(position)] : spare;
		if (mark == IN_PROGRESS)
			return write_refusals::own_descendant(node.name.c_str());
		if (mark == WRITTEN)
			return write_refusals::two_parents(node.name.c_str());
		// Set before the children are visited, so that a descendant listing this node finds it. On
		// failure it stays so, as the callers give up the whole write.
		mark = IN_PROGRESS;
		if (const char *failure = write_members(node, value, level))
			return failure;
		mark = WRITTEN;
		return nullptr;
	}

	const char *write_members(const scene_tree_sdk::Node &node, DynamicConfigValue &value, uint32_t level)
	{
		if (!node.parent.empty())
			value["parent"] = node.parent.c_str();
		DynamicConfigValue &local = value["local"];
		reserve_array(local, 16);
		if (!append_numbers(local, node.local, 16))
			return non_finite("Node", node.name.c_str(), "local");
		if (!node.geometries.empty()) {
			DynamicConfigValue &geometries = value["geometries"];
			for (const scene_tree_sdk::string &name : node.geometries)
				geometries.push() = name.c_str();
		}
		if (node.children.empty())
			return nullptr;
		DynamicConfigValue &children = value["children"];
		for (const scene_tree_sdk::string &name : node.children) {
			const scene_tree_sdk::Node *child = _index.find(_database.nodes, name.c_str());
			if (!child)
				continue;
			// A name listed twice among the children finds the same node, now WRITTEN, and is
			// refused as having two parents.
			if (const char *failure = write(*child, children[name.c_str()], level + 1))
				return failure;
		}
		return nullptr;
	}

	const scene_tree_sdk::SceneDatabase &_database;
	scene_tree_sdk::NodeIndex _index;
	scene_tree_sdk::vector<uint8_t> _marks;
};

void write_indices(const scene_tree_sdk::Geometry &geometry, DynamicConfigValue &value)
{
	const scene_tree_sdk::Indices &indices = geometry.indices;
	value["size"].set_number(u32_number(indices.size));
	value["type"] = primitive_type_name(indices.type);
	DynamicConfigValue &streams = value["streams"];
	for (uint32_t i = 0; i < indices.streams.size(); ++i) {
		// Index stream i belongs to vertex stream i, and write_geometry drops empty vertex
		// streams, so both must go together to stay paired. With vertex stream sizes 8, 0 and 4,
		// index streams 0 and 2 are written, at positions 0 and 1. An index stream beyond the last
		// vertex stream is kept.
		if (i < geometry.streams.size() && !stream_values::has_elements(geometry.streams[i]))
			continue;
		append_numbers(streams.push(), indices.streams[i].indices);
	}
}

void write_material(const scene_tree_sdk::Geometry::Material &material, DynamicConfigValue &value)
{
	value["name"] = material.name.c_str();
	append_numbers(value["primitives"], material.primitives);
}

} // namespace

// The table is indexed by the enum's value, so its order must follow ChannelType;
// parse_channel_type searches it too.
const char *channel_type_name(uint32_t type)
{
	static const char *const NAMES[] = {
		"CT_FLOAT1", "CT_FLOAT2", "CT_FLOAT3", "CT_FLOAT4", "CT_MATRIX4x4", "CT_QUATERNION"};
	return type < sizeof NAMES / sizeof NAMES[0] ? NAMES[type] : "<Unknown ChannelType>";
}

const char *primitive_type_name(uint32_t type)
{
	return type == scene_tree_sdk::TRIANGLE_LIST ? "TRIANGLE_LIST" : "<Unknown PrimitiveType>";
}

// The placeholder for an unnamed type matches no entry and comes back as CT_FLOAT1, so a caller
// cannot tell it from a real one.
scene_tree_sdk::ChannelType parse_channel_type(const char *text)
{
	for (uint32_t type = scene_tree_sdk::CT_FLOAT1; type <= scene_tree_sdk::CT_QUATERNION; ++type) {
		if (std::strcmp(text, channel_type_name(type)) == 0)
			return scene_tree_sdk::ChannelType(type);
	}
	return scene_tree_sdk::CT_FLOAT1;
}

scene_tree_sdk::PrimitiveType parse_primitive_type(const char *) { return scene_tree_sdk::TRIANGLE_LIST; }

TangentMethod parse_tangent_method(const char *text)
{
	if (std::strcmp(text, "Import") == 0)
		return TANGENT_METHOD_IMPORT;
	if (std::strcmp(text, "MikkTSpace") == 0)
		return TANGENT_METHOD_MIKKTSPACE;
	return TANGENT_METHOD_IMPORT;
}

const char *write_stream(const scene_tree_sdk::Stream &stream, DynamicConfigValue &value)
{
	DynamicConfigValue &channels = value["channels"];
	for (const scene_tree_sdk::Stream::Channel &c : stream.channels) {
		DynamicConfigValue &channel = channels.push();
		channel["name"] = c.name.c_str();
		channel["index"].set_number(u32_number(c.index));
		channel["type"] = channel_type_name(c.type);
	}
	value["stride"].set_number(u32_number(stream.stride));
	value["size"].set_number(u32_number(stream.size));
	// A stream has no name of its own, so the refusal names its first channel.
	if (!write_data(stream, value["data"]))
		return non_finite("Stream", stream.channels.empty() ? "" : stream.channels[0].name.c_str(), "data");
	return nullptr;
}

const char *write_node(const scene_tree_sdk::SceneDatabase &database, const scene_tree_sdk::Node &node,
	DynamicConfigValue &value)
{
	// The marks last for this call only: a node written by two calls is not refused.
	NodeWriter writer(database);
	return writer.write(node, value, 1);
}

// A key is accessed only when there is something to put under it, so a geometry with nothing
// leaves value without content.
const char *write_geometry(const scene_tree_sdk::SceneDatabase &, const scene_tree_sdk::Geometry &geometry,
	DynamicConfigValue &value)
{
	for (const scene_tree_sdk::Stream &stream : geometry.streams) {
		if (!stream_values::has_elements(stream))
			continue;
		if (const char *failure = write_stream(stream, value["streams"].push()))
			return write_refusals::inside("Geometry", geometry.name.c_str(), failure);
	}
	if (!geometry.indices.streams.empty())
		write_indices(geometry, value["indices"]);
	for (const scene_tree_sdk::Geometry::Material &material : geometry.materials)
		write_material(material, value["materials"].push());
	if (!geometry.smoothing.empty())
		append_numbers(value["smoothing"], geometry.smoothing);
	if (!geometry.skin.empty())
		value["skin"] = geometry.skin.c_str();
	return nullptr;
}

const char *write_skin(const scene_tree_sdk::Skin &skin, DynamicConfigValue &value)
{
	if (stream_values::has_bind_matrix(skin) && !append_numbers(value["bind_matrix"], skin.bind_matrix, 16))
		return non_finite("Skin", skin.name.c_str(), "bind_matrix");
	DynamicConfigValue &joints = value["joints"];
	for (const scene_tree_sdk::Skin::Joint &j : skin.joints) {
		DynamicConfigValue &joint = joints.push();
		joint["name"] = j.name.c_str();
		// The two texts nest, giving for example: Skin "s": joint "j" holds a non-finite number in
		// "inv_bind_matrix".
		if (!append_numbers(joint["inv_bind_matrix"], j.inv_bind_matrix, 16))
			return write_refusals::inside(
				"Skin", skin.name.c_str(), non_finite("joint", j.name.c_str(), "inv_bind_matrix"));
	}
	return nullptr;
}

const char *write_animation(const scene_tree_sdk::Animation &animation, DynamicConfigValue &value)
{
	value["node"] = animation.node.c_str();
	value["parameter"] = animation.parameter.c_str();
	if (!animation.times.empty() &&
		!append_numbers(value["times"], animation.times.begin(), animation.times.size()))
		return non_finite("Animation of node", animation.node.c_str(), "times");
	// Unlike a geometry's streams, this one is written even without elements; it then has size 0
	// and no data.
	if (const char *failure = write_stream(animation.stream, value["stream"]))
		return write_refusals::inside("Animation of node", animation.node.c_str(), failure);
	return nullptr;
}

const char *write_scene_database(const scene_tree_sdk::SceneDatabase &database, DynamicConfigValue &value)
{
	value.set_empty_object(0);
	// One writer for every root: its index keeps the name lookups constant-time, and its marks see
	// a node listed under a root and again elsewhere.
	NodeWriter writer(database);
	DynamicConfigValue &nodes = value["nodes"];
	for (const scene_tree_sdk::string &name : database.root_nodes) {
		const scene_tree_sdk::Node *node = writer._index.find(database.nodes, name.c_str());
		if (!node)
			continue;
		if (const char *failure = writer.write(*node, nodes[name.c_str()], 1))
			return failure;
	}
	if (!database.geometries.empty()) {
		DynamicConfigValue &geometries = value["geometries"];
		for (const scene_tree_sdk::Geometry &geometry : database.geometries)
			if (const char *failure = write_geometry(database, geometry, geometries[geometry.name.c_str()]))
				return failure;
	}
	if (!database.animation_takes.empty() && !database.animation_takes.front().animations.empty()) {
		// An array, not an object keyed by name, so several animations of one node stay apart.
		DynamicConfigValue &animations = value["animations"];
		for (const scene_tree_sdk::Animation &animation : database.animation_takes.front().animations)
			if (const char *failure = write_animation(animation, animations.push()))
				return failure;
	}
	if (!database.skins.empty()) {
		DynamicConfigValue &skins = value["skins"];
		for (const scene_tree_sdk::Skin &skin : database.skins)
			if (const char *failure = write_skin(skin, skins[skin.name.c_str()]))
				return failure;
	}
	value["source_path"] = database.source_path.c_str();
	return nullptr;
}

} // namespace gorvane
