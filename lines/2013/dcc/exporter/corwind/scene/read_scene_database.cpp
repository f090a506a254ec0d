#include "kvx_scene/read_scene_database.h"

#include "foundation/error/assert.h"
#include "kvx_scene/stream_layout.h"
#include "kvx_scene/write_scene_database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace gorvane {
namespace {

// The asserting readers of the value tree: the kind is checked by DynamicConfigValue itself.
int32_t integer_field(const DynamicConfigValue &v) { return v.to_integer(); }
float float_field(const DynamicConfigValue &v) { return v.to_float(); }
const char *text_field(const DynamicConfigValue &v) { return v.to_string(); }

// Element count of an ARRAY, 0 for any other kind: a null or absent list reads as empty.
uint32_t array_count(const DynamicConfigValue &v) { return v.is_array() ? v.size() : 0; }

// Reads a list of records, growing the vector only as its elements are read: a record costs more
// than the text of an element that fails its first mandatory member, so a long list of bad elements
// fails before it is paid for. A vector longer than the list is cut to it at the end.
template <class T, class Read>
void read_records(Vector<T> &records, const DynamicConfigValue &list, Read read)
{
	const uint32_t n = array_count(list);
	for (uint32_t i = 0; i < n; ++i) {
		if (i == records.size())
			records.resize(i + 1);
		read(records[i], list[i], i);
	}
	records.resize(n);
}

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

// Where a stream sits, for the refusals' texts; names are cut to 64 bytes.
struct StreamPlace
{
	char text[128];
};

StreamPlace geometry_stream_place(uint32_t index, const char *geometry)
{
	StreamPlace place;
	std::snprintf(place.text, sizeof place.text, "stream %u of geometry \"%.64s\"", index, geometry);
	return place;
}

StreamPlace animation_stream_place(const char *node)
{
	StreamPlace place;
	std::snprintf(place.text, sizeof place.text, "stream of the animation of node \"%.64s\"", node);
	return place;
}

// Refuses, before anything is allocated, a stream whose data could not hold what the channels
// describe, or whose data the file does not pay for: the walk below steps by the channels' sizes
// into size * stride bytes. A stride above the channels' sizes (padding, which the writer keeps)
// reads, as far as the numbers of "data" allow; the numbers fill the data from its start.
void check_stream_shape(
	const Stream &stream, int32_t size, int32_t stride, const DynamicConfigValue &data, const char *place)
{
	GV_ASSERT_MESSAGE(size >= 0, "stream \"size\" %i is negative (%s)", size, place);
	GV_ASSERT_MESSAGE(stride >= 0, "stream \"stride\" %i is negative (%s)", stride, place);
	const uint32_t channels_size = stream_element_size(stream);
	const uint64_t floats = stream_element_floats(stream);
	GV_ASSERT_MESSAGE(uint32_t(stride) >= channels_size,
		"stream \"stride\" %i is below the %u bytes of its \"channels\" (%s)", stride, channels_size, place);
	const uint64_t bytes = uint64_t(size) * uint32_t(stride);
	GV_ASSERT_MESSAGE(bytes <= 0xFFFFFFFFu,
		"stream \"size\" %i times \"stride\" %i does not fit 32 bits (%s)", size, stride, place);
	// The last number the elements need must be there; a missing one fails as the walk would.
	const uint64_t needed = uint64_t(size) * floats;
	if (needed != 0)
		float_field(data[uint32_t(needed - 1)]);
	// What the padding may add is bounded by the numbers the elements read, so that a few bytes of
	// text cannot claim gigabytes. Numbers past those are not read, nor written back: counting them
	// would let a file through whose written text is then refused.
	const uint32_t numbers = uint32_t(std::min<uint64_t>(array_count(data), needed));
	const uint64_t allowed = uint64_t(numbers) * STREAM_DATA_BYTES_PER_NUMBER + STREAM_DATA_ALLOWANCE;
	GV_ASSERT_MESSAGE(bytes <= allowed,
		"stream \"size\" %i times \"stride\" %i is %llu bytes of data, past the %llu its %u \"data\" "
		"numbers allow (%s)",
		size, stride, (unsigned long long)bytes, (unsigned long long)allowed, numbers, place);
}

void read_stream_at(Stream &stream, const DynamicConfigValue &value, const char *place)
{
	const int32_t size = integer_field(value["size"]);
	const int32_t stride = integer_field(value["stride"]);
	stream.size = uint32_t(size);
	stream.stride = uint32_t(stride);
	const DynamicConfigValue &channels = value["channels"];
	read_records(stream.channels, channels,
		[](Stream::Channel &channel, const DynamicConfigValue &v, uint32_t) { read_channel(channel, v); });
	const DynamicConfigValue &data = value["data"];
	check_stream_shape(stream, size, stride, data, place);
	stream.data.resize(uint32_t(size) * uint32_t(stride));
	// Channels without numbers leave nothing to walk, however many elements the file claims.
	if (stream_element_floats(stream) == 0)
		return;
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
		read_records(db.animations, root["animations"],
			[](Animation &animation, const DynamicConfigValue &v, uint32_t) {
				read_animation(animation, v);
			});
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
		read_records(geometry.streams, value["streams"],
			[name](Stream &stream, const DynamicConfigValue &v, uint32_t i) {
				read_stream_at(stream, v, geometry_stream_place(i, name).text);
			});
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
		read_records(geometry.materials, value["materials"],
			[](Geometry::Material &material, const DynamicConfigValue &v, uint32_t) {
				material.name = text_field(v["name"]);
				read_integers(v["primitives"], material.primitives);
			});
	}
	if (value.has("smoothing"))
		read_integers(value["smoothing"], geometry.smoothing);
	if (value.has("skin"))
		geometry.skin = text_field(value["skin"]);
}

void read_stream(Stream &stream, const DynamicConfigValue &value) { read_stream_at(stream, value, "stream"); }

void read_skin(SceneDatabase &db, const char *name, const DynamicConfigValue &value)
{
	Skin &skin = find_or_make_skin(db, name);
	read_matrix(value["bind_matrix"], skin.bind_matrix);
	read_records(skin.joints, value["joints"], [](Skin::Joint &joint, const DynamicConfigValue &v, uint32_t) {
		joint.name = text_field(v["name"]);
		read_matrix(v["inv_bind_matrix"], joint.inv_bind_matrix);
	});
}

void read_animation(Animation &animation, const DynamicConfigValue &value)
{
	animation.node = text_field(value["node"]);
	animation.parameter = text_field(value["parameter"]);
	const DynamicConfigValue &times = value["times"];
	animation.times.resize(array_count(times));
	for (uint32_t i = 0; i < animation.times.size(); ++i)
		animation.times[i] = float_field(times[i]);
	read_stream_at(animation.stream, value["stream"], animation_stream_place(animation.node.c_str()).text);
}

} // namespace gorvane
