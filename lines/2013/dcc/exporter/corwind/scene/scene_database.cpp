/*
 * Holds the size tables of the channel types and the helpers that construct, compare, swap and
 * look up the records of a scene database. Nodes, geometries and skins live in maps keyed by name.
 * The find_or_make functions insert a missing entry, while the find functions return null and
 * leave the database as it was.
 */
#include "kvx_scene/scene_database.h"

#include <cstring>
#include <utility>

namespace gorvane {
namespace {

constexpr uint32_t ELEMENT_SIZES[CHANNEL_TYPES] = {4, 8, 12, 16, 64, 16, 4, 2, 4, 6, 8, 4, 2, 4, 6, 8};
// For these types the byte size above is four times the float count, which read_stream_at relies
// on when it steps through a stream's data.
constexpr uint32_t ELEMENT_FLOATS[NAMED_CHANNEL_TYPES] = {1, 2, 3, 4, 16, 4};

template <class V> V &find_or_make(Map<DynamicString, V> &map, const char *name)
{
	const DynamicString key(map.allocator(), name);
	return map.find_or_make(key)->second;
}

template <class V> const V *find(const Map<DynamicString, V> &map, const char *name)
{
	const DynamicString key(map.allocator(), name);
	auto found = map.find(key);
	return found == map.end() ? nullptr : &found->second;
}

} // namespace

uint32_t channel_type_size(uint32_t type) { return type < CHANNEL_TYPES ? ELEMENT_SIZES[type] : 0; }

// A type past the named ones counts no floats even where it has a size: type 6 takes 4 bytes but
// gives 0 here.
uint32_t channel_type_floats(uint32_t type) { return type < NAMED_CHANNEL_TYPES ? ELEMENT_FLOATS[type] : 0; }

bool operator==(const Stream::Channel &a, const Stream::Channel &b)
{
	return a.index == b.index && a.type == b.type && std::strcmp(a.name.c_str(), b.name.c_str()) == 0;
}

// The local matrix starts as all zeros, not as the identity.
Node::Node(Allocator &a) : parent(a), children(a), local(), geometries(a) {}

Skin::Joint::Joint(Allocator &a) : name(a), inv_bind_matrix() {}

Skin::Skin(Allocator &a) : bind_matrix(), joints(a) {}

SceneDatabase::SceneDatabase(Allocator &a)
	: nodes(a), root_names(a), geometries(a), skins(a), animations(a), source_path(a)
{}

// Exchanges the two streams member by member, so a member added to Stream must be added here too
// or it stays with its old owner.
void swap(Stream &a, Stream &b)
{
	a.channels.swap(b.channels);
	std::swap(a.size, b.size);
	std::swap(a.stride, b.stride);
	a.data.swap(b.data);
}

void swap(Geometry &a, Geometry &b)
{
	a.streams.swap(b.streams);
	std::swap(a.indices.size, b.indices.size);
	std::swap(a.indices.type, b.indices.type);
	a.indices.streams.swap(b.indices.streams);
	a.skin.swap(b.skin);
	a.materials.swap(b.materials);
	a.smoothing.swap(b.smoothing);
}

void swap(Animation &a, Animation &b)
{
	a.node.swap(b.node);
	a.parameter.swap(b.parameter);
	a.times.swap(b.times);
	swap(a.stream, b.stream);
}

Node &find_or_make_node(SceneDatabase &db, const char *name) { return find_or_make(db.nodes, name); }
Geometry &find_or_make_geometry(SceneDatabase &db, const char *name)
{
	return find_or_make(db.geometries, name);
}
Skin &find_or_make_skin(SceneDatabase &db, const char *name) { return find_or_make(db.skins, name); }

const Node *find_node(const SceneDatabase &db, const char *name) { return find(db.nodes, name); }
const Geometry *find_geometry(const SceneDatabase &db, const char *name) { return find(db.geometries, name); }
const Skin *find_skin(const SceneDatabase &db, const char *name) { return find(db.skins, name); }

} // namespace gorvane
