#pragma once

// Small helpers that fill a 2013 scene database by hand for tests, keeping its relations: a node
// joins its parent's children (or the root names), a stream's stride is its channels' size and its
// data holds size elements. And the text a database gives, and the database a text gives.

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/parse_simplified_json.h"
#include "kvx_scene/read_scene_database.h"
#include "kvx_scene/scene_database.h"
#include "kvx_scene/write_scene_database.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvx_scene_2013_test {

using namespace gorvane;

inline std::vector<float> identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

inline void set_matrix(float *out, const std::vector<float> &values)
{
	for (uint32_t i = 0; i < 16; ++i)
		out[i] = i < values.size() ? values[i] : 0.0f;
}

// The node `name` under `parent` ("" for a root); the parent must be added first.
inline void add_node(SceneDatabase &db, const char *name, const char *parent, const std::vector<float> &local)
{
	auto &node = find_or_make_node(db, name);
	node.parent = parent;
	set_matrix(node.local, local);
	Vector<DynamicString> &list = parent[0] ? find_or_make_node(db, parent).children : db.root_names;
	list.resize(list.size() + 1);
	list.back() = name;
}

inline void add_text(Vector<DynamicString> &list, const char *text)
{
	list.resize(list.size() + 1);
	list.back() = text;
}

struct ChannelSpec
{
	const char *name;
	uint32_t index;
	ChannelType type;
};

// A packed stream of the channels holding `numbers`, element after element.
inline void fill_stream(
	Stream &stream, std::initializer_list<ChannelSpec> channels, const std::vector<float> &numbers)
{
	uint32_t stride = 0, floats = 0;
	for (const ChannelSpec &spec : channels) {
		stream.channels.resize(stream.channels.size() + 1);
		Stream::Channel &channel = stream.channels.back();
		channel.name = spec.name;
		channel.index = spec.index;
		channel.type = spec.type;
		stride += channel_type_size(spec.type);
		floats += channel_type_floats(spec.type);
	}
	stream.stride = stride;
	stream.size = floats ? uint32_t(numbers.size() / floats) : 0;
	stream.data.resize(stream.size * stride);
	if (!numbers.empty())
		std::memcpy(stream.data.begin(), numbers.data(), stream.data.size());
}

inline Stream &add_stream(
	Vector<Stream> &streams, std::initializer_list<ChannelSpec> channels, const std::vector<float> &numbers)
{
	streams.resize(streams.size() + 1);
	fill_stream(streams.back(), channels, numbers);
	return streams.back();
}

inline void set_integers(Vector<unsigned> &out, std::initializer_list<unsigned> values)
{
	out.resize(0);
	for (unsigned v : values)
		out.push_back(v);
}

// The file text of a database, as the export writes it.
inline std::string kvx_text(const SceneDatabase &db)
{
	Allocator &a = db.allocator();
	DynamicConfigValue root(a);
	write_scene_database(db, root);
	StringStream text(a);
	generate_simplified_json(root, text, false);
	return std::string(text.begin(), text.size());
}

// Parses the text (a parse error is fatal) and reads it into the database.
inline void read_kvx_text(SceneDatabase &db, const std::string &text)
{
	DynamicConfigValue root(db.allocator());
	parse_simplified_json(text.data(), uint32_t(text.size()), root);
	read_scene_database(db, root);
}

} // namespace kvx_scene_2013_test
