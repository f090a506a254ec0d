#include "scene_tree/scene_tree_serialization.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/math/matrix4x4.h"

#include <cstring>

namespace gorvane {

using namespace scene_tree_sdk;

namespace {

// The format prints a u32 as the signed value with the same bits.
double u32_number(uint32_t v) { return double(int32_t(v)); }

// Sizes an array that is about to receive `count` elements in one block. A value without content
// stays so when nothing comes, and the text is the same either way: this only spares the
// regrowth of large arrays (stream data, index streams).
void reserve_array(DynamicConfigValue &array, uint64_t count)
{
	if (count > 0 && count <= UINT32_MAX && array.is_nil())
		array.set_empty_array(unsigned(count));
}

void append_numbers(DynamicConfigValue &array, const float *values, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i)
		array.push().set_number(double(values[i]));
}

void append_numbers(DynamicConfigValue &array, const vector<uint32_t> &values)
{
	reserve_array(array, values.size());
	for (uint32_t v : values)
		array.push().set_number(u32_number(v));
}

// f32 values of one channel value; 0 for the unnamed types, which add nothing to "data".
uint32_t channel_float_count(uint32_t type)
{
	switch (type) {
	case CT_FLOAT1: return 1;
	case CT_FLOAT2: return 2;
	case CT_FLOAT3: return 3;
	case CT_FLOAT4: return 4;
	case CT_QUATERNION: return 4;
	case CT_MATRIX4x4: return 16;
	default: return 0;
	}
}

// Bytes one element takes when read channel by channel.
uint64_t element_bytes(const Stream &stream)
{
	uint64_t bytes = 0;
	for (const Stream::Channel &c : stream.channels)
		bytes += channel_type_size(c.type);
	return bytes;
}

// A stream with no elements has no place in a geometry: it would leave a vertex stream and an
// index stream that read nothing.
bool has_elements(const Stream &stream) { return stream.size > 0; }

void write_data(const Stream &stream, DynamicConfigValue &data)
{
	const uint64_t bytes = element_bytes(stream);
	// Short or missing data (a broken filler) gets no "data" rather than a read past its end.
	if (stream.size == 0 || bytes == 0 || stream.data.size() < bytes * stream.size)
		return;
	uint64_t floats = 0;
	for (const Stream::Channel &c : stream.channels)
		floats += channel_float_count(c.type);
	reserve_array(data, floats * stream.size);
	const uint8_t *at = stream.data.begin();
	for (uint32_t e = 0; e < stream.size; ++e) {
		for (const Stream::Channel &c : stream.channels) {
			float values[16];
			const uint32_t count = channel_float_count(c.type);
			std::memcpy(values, at, count * sizeof(float));
			append_numbers(data, values, count);
			at += channel_type_size(c.type);
		}
	}
}

void write_node_tree(
	const SceneDatabase &database, const NodeIndex &index, const Node &node, DynamicConfigValue &value)
{
	if (!node.parent.empty())
		value["parent"] = node.parent.c_str();
	DynamicConfigValue &local = value["local"];
	reserve_array(local, 16);
	append_numbers(local, node.local, 16);
	if (!node.geometries.empty()) {
		DynamicConfigValue &geometries = value["geometries"];
		for (const string &name : node.geometries)
			geometries.push() = name.c_str();
	}
	if (node.children.empty())
		return;
	DynamicConfigValue &children = value["children"];
	for (const string &name : node.children) {
		const Node *child = index.find(database.nodes, name.c_str());
		if (child)
			write_node_tree(database, index, *child, children[name.c_str()]);
	}
}

void write_indices(const Geometry &geometry, DynamicConfigValue &value)
{
	const Indices &indices = geometry.indices;
	value["size"].set_number(u32_number(indices.size));
	value["type"] = primitive_type_name(indices.type);
	DynamicConfigValue &streams = value["streams"];
	for (uint32_t i = 0; i < indices.streams.size(); ++i) {
		if (i < geometry.streams.size() && !has_elements(geometry.streams[i]))
			continue;
		append_numbers(streams.push(), indices.streams[i].indices);
	}
}

void write_material(const Geometry::Material &material, DynamicConfigValue &value)
{
	value["name"] = material.name.c_str();
	append_numbers(value["primitives"], material.primitives);
}

} // namespace

const char *channel_type_name(uint32_t type)
{
	static const char *const NAMES[] = {
		"CT_FLOAT1", "CT_FLOAT2", "CT_FLOAT3", "CT_FLOAT4", "CT_MATRIX4x4", "CT_QUATERNION"};
	return type < sizeof NAMES / sizeof NAMES[0] ? NAMES[type] : "<Unknown ChannelType>";
}

const char *primitive_type_name(uint32_t type)
{
	return type == TRIANGLE_LIST ? "TRIANGLE_LIST" : "<Unknown PrimitiveType>";
}

ChannelType parse_channel_type(const char *text)
{
	for (uint32_t type = CT_FLOAT1; type <= CT_QUATERNION; ++type) {
		if (std::strcmp(text, channel_type_name(type)) == 0)
			return ChannelType(type);
	}
	return CT_FLOAT1;
}

PrimitiveType parse_primitive_type(const char *) { return TRIANGLE_LIST; }

TangentMethod parse_tangent_method(const char *text)
{
	if (std::strcmp(text, "Import") == 0)
		return TANGENT_METHOD_IMPORT;
	if (std::strcmp(text, "MikkTSpace") == 0)
		return TANGENT_METHOD_MIKKTSPACE;
	return TANGENT_METHOD_IMPORT;
}

void write_stream(const Stream &stream, DynamicConfigValue &value)
{
	DynamicConfigValue &channels = value["channels"];
	for (const Stream::Channel &c : stream.channels) {
		DynamicConfigValue &channel = channels.push();
		channel["name"] = c.name.c_str();
		channel["index"].set_number(u32_number(c.index));
		channel["type"] = channel_type_name(c.type);
	}
	value["stride"].set_number(u32_number(stream.stride));
	value["size"].set_number(u32_number(stream.size));
	write_data(stream, value["data"]);
}

void write_node(const SceneDatabase &database, const Node &node, DynamicConfigValue &value)
{
	NodeIndex index(database.allocator);
	index.update(database.nodes);
	write_node_tree(database, index, node, value);
}

void write_geometry(const SceneDatabase &, const Geometry &geometry, DynamicConfigValue &value)
{
	for (const Stream &stream : geometry.streams) {
		if (has_elements(stream))
			write_stream(stream, value["streams"].push());
	}
	if (!geometry.indices.streams.empty())
		write_indices(geometry, value["indices"]);
	for (const Geometry::Material &material : geometry.materials)
		write_material(material, value["materials"].push());
	if (!geometry.smoothing.empty())
		append_numbers(value["smoothing"], geometry.smoothing);
	if (!geometry.skin.empty())
		value["skin"] = geometry.skin.c_str();
}

void write_skin(const Skin &skin, DynamicConfigValue &value)
{
	static const Matrix4x4 ZERO = {};
	const Matrix4x4 &bind = *reinterpret_cast<const Matrix4x4 *>(skin.bind_matrix);
	if (not_equal(bind, ZERO))
		append_numbers(value["bind_matrix"], skin.bind_matrix, 16);
	DynamicConfigValue &joints = value["joints"];
	for (const Skin::Joint &j : skin.joints) {
		DynamicConfigValue &joint = joints.push();
		joint["name"] = j.name.c_str();
		append_numbers(joint["inv_bind_matrix"], j.inv_bind_matrix, 16);
	}
}

void write_animation(const Animation &animation, DynamicConfigValue &value)
{
	value["node"] = animation.node.c_str();
	value["parameter"] = animation.parameter.c_str();
	if (!animation.times.empty())
		append_numbers(value["times"], animation.times.begin(), animation.times.size());
	write_stream(animation.stream, value["stream"]);
}

void write_scene_database(const SceneDatabase &database, DynamicConfigValue &value)
{
	value.set_empty_object(0);
	// Built once: a lookup per root and child name stays constant-time on large scenes.
	NodeIndex index(database.allocator);
	index.update(database.nodes);
	DynamicConfigValue &nodes = value["nodes"];
	for (const string &name : database.root_nodes) {
		const Node *node = index.find(database.nodes, name.c_str());
		if (node)
			write_node_tree(database, index, *node, nodes[name.c_str()]);
	}
	if (!database.geometries.empty()) {
		DynamicConfigValue &geometries = value["geometries"];
		for (const Geometry &geometry : database.geometries)
			write_geometry(database, geometry, geometries[geometry.name.c_str()]);
	}
	if (!database.animation_takes.empty() && !database.animation_takes.front().animations.empty()) {
		DynamicConfigValue &animations = value["animations"];
		for (const Animation &animation : database.animation_takes.front().animations)
			write_animation(animation, animations.push());
	}
	if (!database.skins.empty()) {
		DynamicConfigValue &skins = value["skins"];
		for (const Skin &skin : database.skins)
			write_skin(skin, skins[skin.name.c_str()]);
	}
	value["source_path"] = database.source_path.c_str();
}

} // namespace gorvane
