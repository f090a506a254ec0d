#include "kvx_scene/read_scene_database.h"

#include "foundation/error/assert.h"
#include "kvx_scene/write_scene_database.h"

#include <cstring>

namespace gorvane {
namespace {

// The asserting readers of the value tree: the kind is checked by DynamicConfigValue itself.
int32_t integer_field(const DynamicConfigValue &v) { return v.to_integer(); }
float float_field(const DynamicConfigValue &v) { return v.to_float(); }
const char *text_field(const DynamicConfigValue &v) { return v.to_string(); }

// Element count of an ARRAY, 0 for any other kind: a null or absent list reads as empty.
uint32_t array_count(const DynamicConfigValue &v) { return v.is_array() ? v.size() : 0; }

void read_matrix(const DynamicConfigValue &v, float *matrix)
{
	for (uint32_t i = 0; i < 16; ++i)
		matrix[i] = float_field(v[i]);
}

void read_integers(const DynamicConfigValue &v, Vector<unsigned> &out)
{
	const uint32_t n = array_count(v);
	out.resize(n);
	for (uint32_t i = 0; i < n; ++i)
		out[i] = unsigned(integer_field(v[i]));
}

void append_text(Vector<DynamicString> &list, const char *text)
{
	list.resize(list.size() + 1);
	list.back() = text;
}

ChannelType channel_type_named(const char *name)
{
	for (uint32_t type = 0; type < NAMED_CHANNEL_TYPES; ++type) {
		if (std::strcmp(name, channel_type_name(type)) == 0)
			return ChannelType(type);
	}
	return CT_FLOAT1;
}

void read_channel(Stream::Channel &channel, const DynamicConfigValue &v)
{
	channel.index = uint32_t(integer_field(v["index"]));
	channel.type = channel_type_named(text_field(v["type"]));
	channel.name = text_field(v["name"]);
}

// Refuses, before anything is allocated, a stream whose data could not hold what the channels
// describe: the walk below steps by the channels' sizes into size * stride bytes. A stride above the
// channels' sizes (padding, which the writer keeps) reads; the numbers fill the data from its start.
void check_stream_shape(const Stream &stream, int32_t size, int32_t stride, const DynamicConfigValue &data)
{
	GV_ASSERT_MESSAGE(size >= 0, "stream \"size\" %i is negative", size);
	GV_ASSERT_MESSAGE(stride >= 0, "stream \"stride\" %i is negative", stride);
	uint32_t channels_size = 0;
	uint64_t floats = 0;
	for (const Stream::Channel &channel : stream.channels) {
		channels_size += channel_type_size(channel.type);
		floats += channel_type_floats(channel.type);
	}
	GV_ASSERT_MESSAGE(uint32_t(stride) >= channels_size,
		"stream \"stride\" %i is below the %u bytes of its \"channels\"", stride, channels_size);
	GV_ASSERT_MESSAGE(uint64_t(size) * uint32_t(stride) <= 0xFFFFFFFFu,
		"stream \"size\" %i times \"stride\" %i does not fit 32 bits", size, stride);
	// The last number the elements need must be there; a missing one fails as the walk would.
	const uint64_t needed = uint64_t(size) * floats;
	if (needed != 0)
		float_field(data[uint32_t(needed - 1)]);
}

} // namespace

void read_scene_database(SceneDatabase &db, const DynamicConfigValue &root)
{
	if (!root.is_object())
		return;
	if (root.has("nodes")) {
		for (const auto &member : root["nodes"]) {
			append_text(db.root_names, member.first.c_str());
			read_node(db, "", member.first.c_str(), member.second);
		}
	}
	if (root.has("geometries")) {
		for (const auto &member : root["geometries"])
			read_geometry(db, member.first.c_str(), member.second);
	}
	if (root.has("animations")) {
		const DynamicConfigValue &animations = root["animations"];
		db.animations.resize(array_count(animations));
		for (uint32_t i = 0; i < db.animations.size(); ++i)
			read_animation(db.animations[i], animations[i]);
	}
	if (root.has("skins")) {
		for (const auto &member : root["skins"])
			read_skin(db, member.first.c_str(), member.second);
	}
	if (root.has("source_path"))
		db.source_path = text_field(root["source_path"]);
}

void read_node(SceneDatabase &db, const char *parent, const char *name, const DynamicConfigValue &value)
{
	Node node(db.nodes.allocator());
	node.parent = parent;
	read_matrix(value["local"], node.local);
	if (value.has("geometries")) {
		const DynamicConfigValue &geometries = value["geometries"];
		for (uint32_t i = 0; i < array_count(geometries); ++i)
			append_text(node.geometries, text_field(geometries[i]));
	}
	if (value.has("children")) {
		for (const auto &member : value["children"]) {
			append_text(node.children, member.first.c_str());
			read_node(db, name, member.first.c_str(), member.second);
		}
	}
	find_or_make_node(db, name) = node;
}

void read_geometry(SceneDatabase &db, const char *name, const DynamicConfigValue &value)
{
	Geometry &geometry = find_or_make_geometry(db, name);
	if (value.has("streams")) {
		const DynamicConfigValue &streams = value["streams"];
		geometry.streams.resize(array_count(streams));
		for (uint32_t i = 0; i < geometry.streams.size(); ++i)
			read_stream(geometry.streams[i], streams[i]);
	}
	if (value.has("indices")) {
		const DynamicConfigValue &indices = value["indices"];
		geometry.indices.size = uint32_t(integer_field(indices["size"]));
		text_field(indices["type"]);
		geometry.indices.type = TRIANGLE_LIST;
		const DynamicConfigValue &lists = indices["streams"];
		geometry.indices.streams.resize(array_count(lists));
		for (uint32_t i = 0; i < geometry.indices.streams.size(); ++i)
			read_integers(lists[i], geometry.indices.streams[i]);
	}
	if (value.has("materials")) {
		const DynamicConfigValue &materials = value["materials"];
		geometry.materials.resize(array_count(materials));
		for (uint32_t i = 0; i < geometry.materials.size(); ++i) {
			geometry.materials[i].name = text_field(materials[i]["name"]);
			read_integers(materials[i]["primitives"], geometry.materials[i].primitives);
		}
	}
	if (value.has("smoothing"))
		read_integers(value["smoothing"], geometry.smoothing);
	if (value.has("skin"))
		geometry.skin = text_field(value["skin"]);
}

void read_stream(Stream &stream, const DynamicConfigValue &value)
{
	const int32_t size = integer_field(value["size"]);
	const int32_t stride = integer_field(value["stride"]);
	stream.size = uint32_t(size);
	stream.stride = uint32_t(stride);
	const DynamicConfigValue &channels = value["channels"];
	stream.channels.resize(array_count(channels));
	for (uint32_t i = 0; i < stream.channels.size(); ++i)
		read_channel(stream.channels[i], channels[i]);
	const DynamicConfigValue &data = value["data"];
	check_stream_shape(stream, size, stride, data);
	stream.data.resize(uint32_t(size) * uint32_t(stride));
	uint32_t k = 0;
	char *position = stream.data.begin();
	for (int32_t e = 0; e < size; ++e) {
		for (const Stream::Channel &channel : stream.channels) {
			const uint32_t floats = channel_type_floats(channel.type);
			for (uint32_t j = 0; j < floats; ++j) {
				const float number = float_field(data[k + j]);
				std::memcpy(position + 4 * j, &number, sizeof number);
			}
			k += floats;
			position += channel_type_size(channel.type);
		}
	}
}

void read_skin(SceneDatabase &db, const char *name, const DynamicConfigValue &value)
{
	Skin &skin = find_or_make_skin(db, name);
	read_matrix(value["bind_matrix"], skin.bind_matrix);
	const DynamicConfigValue &joints = value["joints"];
	skin.joints.resize(array_count(joints));
	for (uint32_t i = 0; i < skin.joints.size(); ++i) {
		skin.joints[i].name = text_field(joints[i]["name"]);
		read_matrix(joints[i]["inv_bind_matrix"], skin.joints[i].inv_bind_matrix);
	}
}

void read_animation(Animation &animation, const DynamicConfigValue &value)
{
	animation.node = text_field(value["node"]);
	animation.parameter = text_field(value["parameter"]);
	const DynamicConfigValue &times = value["times"];
	animation.times.resize(array_count(times));
	for (uint32_t i = 0; i < animation.times.size(); ++i)
		animation.times[i] = float_field(times[i]);
	read_stream(animation.stream, value["stream"]);
}

} // namespace gorvane
