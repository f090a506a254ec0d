#pragma once

// The scene database: the in-memory model of one exported scene, filled by an exporter and turned
// into the intermediate scene file by write_scene_database.
//
// Every string and vector of a record is bound to the IAllocator its constructor receives. Copies
// use the source's allocator, assignment keeps the target's, moves take the storage over. Members
// marked "carried" are kept, copied and destroyed but never written; every byte a constructor does
// not set otherwise starts as zero (matrices included), so two databases built alike are alike.
//
// Invariants the fillers keep and the writer relies on:
//  1. Node names are unique in the database; so are geometry names and skin names.
//  2. Every name in root_nodes and in a node's children names a node of `nodes`.
//  3. In every Stream, stride is the sum of channel_type_size over its channels, data holds
//     size * stride bytes, and size is at least 1.
//  4. Every index stream of a geometry holds indices.size indices; indices.streams has as many
//     entries as the geometry has vertex streams, or none.
//  5. An Animation has as many times as its stream has elements.

#include "foundation/collection/hash_function.h"
#include "scene_tree_sdk/vector.h"

#include <cstdint>
#include <cstring>

namespace scene_tree_sdk {

// Sizes: 0-5 named below, 6-15 unnamed (see channel_type_size).
enum ChannelType : uint32_t
{
	CT_FLOAT1 = 0,
	CT_FLOAT2 = 1,
	CT_FLOAT3 = 2,
	CT_FLOAT4 = 3,
	CT_MATRIX4x4 = 4,
	CT_QUATERNION = 5,
};

enum PrimitiveType : uint32_t
{
	TRIANGLE_LIST = 0,
};

// A 4x4 transform as 16 consecutive floats, in the order the writer prints them.
typedef float Matrix[16];

// Bytes of one value of a channel type; a value above 15 fails "Invalid ChannelType: %u" and gives 4.
inline uint32_t channel_type_size(uint32_t type)
{
	static const uint8_t SIZES[16] = {4, 8, 12, 16, 64, 16, 4, 2, 4, 6, 8, 4, 2, 4, 6, 8};
	if (type < 16)
		return SIZES[type];
	GV_ASSERT_MESSAGE(false, "Invalid ChannelType: %u", type);
	return 4;
}

// Carried: nine flags and a number.
struct FlagBlock
{
	uint8_t flags[9] = {};
	uint32_t value = 0;
};

// Carried: a name, 16 scalar bytes and a flag block.
struct NamedBlock
{
	explicit NamedBlock(IAllocator *a) : name(a) {}

	string name;
	uint8_t scalars[16] = {};
	FlagBlock flags;
};

struct Stream
{
	struct Channel
	{
		explicit Channel(IAllocator *a) : name(a) {}

		string name;
		// The set number of semantics that repeat (TEXCOORD); 0 otherwise.
		uint32_t index = 0;
		// A ChannelType.
		uint32_t type = 0;
	};

	explicit Stream(IAllocator *a) : channels(a), data(a) {}

	vector<Channel> channels;
	// size elements of stride bytes, each the concatenation of its channels in channel order.
	vector<uint8_t> data;
	uint32_t size = 0;
	uint32_t stride = 0;
};

struct Indices
{
	struct Stream
	{
		explicit Stream(IAllocator *a) : indices(a) {}

		// Indices into the elements of the vertex stream at the same position.
		vector<uint32_t> indices;
	};

	explicit Indices(IAllocator *a) : streams(a) {}

	vector<Stream> streams;
	// Indices in each stream (three per triangle).
	uint32_t size = 0;
	// A PrimitiveType.
	uint32_t type = 0;
};

struct Node
{
	explicit Node(IAllocator *a) : name(a), parent(a), children(a), geometries(a) {}

	string name;
	// Empty for a top-level node.
	string parent;
	vector<string> children;
	vector<string> geometries;
	Matrix local = {};
	// Carried.
	uint8_t carried_flags[2] = {1, 0};
};

struct Geometry
{
	struct Material
	{
		explicit Material(IAllocator *a) : name(a), primitives(a) {}

		string name;
		vector<uint32_t> primitives;
	};

	// Carried.
	struct NamedStreams
	{
		explicit NamedStreams(IAllocator *a) : name(a), streams(a) {}

		string name;
		vector<Stream> streams;
	};

	explicit Geometry(IAllocator *a)
		: name(a), skin(a), streams(a), indices(a), materials(a), named_streams(a), smoothing(a),
		  carried_list_0(a), carried_list_1(a)
	{}

	string name;
	// The Skin deforming this geometry; empty when none.
	string skin;
	vector<Stream> streams;
	Indices indices;
	vector<Material> materials;
	vector<NamedStreams> named_streams;
	// One smoothing-group value per primitive.
	vector<uint32_t> smoothing;
	// Carried.
	vector<uint32_t> carried_list_0;
	vector<uint32_t> carried_list_1;
	uint8_t carried_flag = 1;
	uint32_t carried_value = 0;
	uint32_t carried_mask = 0xFFFFFFFFu;
};

struct Skin
{
	struct Joint
	{
		explicit Joint(IAllocator *a) : name(a) {}

		// The bone's node name.
		string name;
		Matrix inv_bind_matrix = {};
	};

	explicit Skin(IAllocator *a) : name(a), joints(a) {}

	string name;
	Matrix bind_matrix = {};
	// In the order the geometry's blend indices number them.
	vector<Joint> joints;
	// Carried.
	uint32_t carried_value = 0;
};

struct Animation
{
	explicit Animation(IAllocator *a) : node(a), parameter(a), times(a), stream(a) {}

	string node;
	string parameter;
	// Seconds from the take's start, one per element of stream.
	vector<float> times;
	Stream stream;
};

struct AnimationTake
{
	explicit AnimationTake(IAllocator *a) : name(a), animations(a) {}

	string name;
	float start = 0.0f;
	float end = 0.0f;
	// Samples of the first animation when the take was made; not written.
	uint32_t sample_count = 0;
	vector<Animation> animations;
};

// Carried records: declared for completeness; nothing adds an element of them.
struct GeometryInstance
{
	explicit GeometryInstance(IAllocator *a) : name(a), geometry(a), materials(a) {}

	string name;
	string geometry;
	vector<string> materials;
};

struct Light
{
	explicit Light(IAllocator *a) : name(a) {}

	string name;
	uint8_t scalars[40] = {};
};

struct Camera
{
	explicit Camera(IAllocator *a) : name(a) {}

	string name;
	uint8_t scalars[16] = {};
};

struct SurfaceMaterial
{
	struct Property
	{
		explicit Property(IAllocator *a) : name(a), value(a), values(a) {}

		uint8_t scalars[32] = {};
		string name;
		string value;
		vector<string> values;
	};

	explicit SurfaceMaterial(IAllocator *a) : name(a), properties(a) {}

	string name;
	uint8_t scalars_0[8] = {};
	vector<Property> properties;
	uint8_t scalars_1[8] = {};
};

struct Texture
{
	explicit Texture(IAllocator *a) : name(a), path(a), type(a) {}

	string name;
	string path;
	string type;
	uint8_t scalars[24] = {};
};

struct LevelOfDetail
{
	struct Step
	{
		explicit Step(IAllocator *a) : names(a) {}

		vector<string> names;
		uint8_t scalars[8] = {};
	};

	explicit LevelOfDetail(IAllocator *a) : name(a), node(a), kind(a), steps(a) {}

	string name;
	string node;
	string kind;
	uint8_t scalars[8] = {};
	vector<Step> steps;
};

struct StringPair
{
	explicit StringPair(IAllocator *a) : first(a), second(a) {}

	string first;
	string second;
};

struct SceneDatabase
{
	explicit SceneDatabase(IAllocator *a)
		: allocator(a), nodes(a), root_nodes(a), geometry_instances(a), geometries(a), lights(a), cameras(a),
		  skins(a), surface_materials(a), textures(a), levels_of_detail(a), animation_takes(a),
		  string_pairs(a), source_path(a), named_block(a), carried_names_0(a), carried_names_1(a)
	{}

	IAllocator *allocator;
	// Every node of every depth, in the order the exporter added them.
	vector<Node> nodes;
	// The top-level nodes' names; the writer starts from these.
	vector<string> root_nodes;
	vector<GeometryInstance> geometry_instances;
	vector<Geometry> geometries;
	vector<Light> lights;
	vector<Camera> cameras;
	vector<Skin> skins;
	vector<SurfaceMaterial> surface_materials;
	vector<Texture> textures;
	vector<LevelOfDetail> levels_of_detail;
	// Only the first take is written.
	vector<AnimationTake> animation_takes;
	vector<StringPair> string_pairs;
	// The host scene file, UTF-8.
	string source_path;
	// Carried.
	FlagBlock flag_block;
	NamedBlock named_block;
	vector<string> carried_names_0;
	vector<string> carried_names_1;
};

// The first record of `records` named `name` (byte-wise), or null. Linear: for repeated lookups
// over a growing vector use NameIndex.
template <class Record> Record *find_named(vector<Record> &records, const char *name)
{
	for (Record &r : records) {
		if (r.name == name)
			return &r;
	}
	return nullptr;
}
template <class Record> const Record *find_named(const vector<Record> &records, const char *name)
{
	return find_named(const_cast<vector<Record> &>(records), name);
}

inline Node *find_node(SceneDatabase &db, const char *name) { return find_named(db.nodes, name); }
inline const Node *find_node(const SceneDatabase &db, const char *name) { return find_named(db.nodes, name); }
inline Geometry *find_geometry(SceneDatabase &db, const char *name)
{
	return find_named(db.geometries, name);
}
inline const Geometry *find_geometry(const SceneDatabase &db, const char *name)
{
	return find_named(db.geometries, name);
}

// Appends a one-channel stream of `count` elements to the geometry and returns its first data
// element as T. The bytes are unset: the caller writes all count elements. The pointer survives
// further add_stream calls on the geometry. A count of 0 fails the vector's bound check.
template <class T>
T *add_stream(Geometry &geometry, const char *name, uint32_t index, ChannelType type, uint32_t count)
{
	geometry.streams.resize(uint64_t(geometry.streams.size()) + 1);
	Stream &stream = geometry.streams.back();
	stream.channels.resize(1);
	Stream::Channel &channel = stream.channels[0];
	channel.index = index;
	channel.name.assign(name);
	channel.type = type;
	stream.size = count;
	stream.stride = channel_type_size(type);
	stream.data.resize(uint64_t(stream.size) * stream.stride);
	return reinterpret_cast<T *>(&stream.data[0]);
}

// Appends the 64 bytes of a matrix to a byte vector.
inline void append_bytes(vector<uint8_t> &bytes, const Matrix &m)
{
	std::memcpy(bytes.extend(sizeof(Matrix)), m, sizeof(Matrix));
}

// Finds records of a vector by name in constant time, with the same first match as find_named.
// It holds positions, so it survives growth of the vector. update() indexes the records added
// since the last call (names already indexed keep their first record) and starts over when the
// vector shrank. Renaming an indexed record in place is not seen.
// Each slot keeps its name's hash beside the position: a probe reads a record only where the hashes
// agree, and growth never reads one, which matters once the records no longer fit in the caches.
template <class Record> class NameIndex
{
public:
	explicit NameIndex(IAllocator *a) : _slots(a) {}

	void update(const vector<Record> &records)
	{
		if (records.size() < _indexed) {
			_slots.resize(0);
			_indexed = 0;
			_used = 0;
		}
		for (; _indexed < records.size(); ++_indexed)
			insert(records, _indexed);
	}

	// Call update() first when records were added.
	const Record *find(const vector<Record> &records, const char *name) const
	{
		if (_used == 0)
			return nullptr;
		const uint32_t h = hash(name, uint32_t(std::strlen(name)));
		const uint32_t mask = _slots.size() - 1;
		for (uint32_t i = h & mask;; i = (i + 1) & mask) {
			const uint64_t slot = _slots._data[i];
			if (slot == EMPTY)
				return nullptr;
			if (hash_of(slot) == h && records._data[position_of(slot)].name == name)
				return &records._data[position_of(slot)];
		}
	}
	Record *find(vector<Record> &records, const char *name) const
	{
		return const_cast<Record *>(find(static_cast<const vector<Record> &>(records), name));
	}

private:
	// A slot is (hash << 32) | (position + 1); EMPTY has position + 1 == 0.
	static constexpr uint64_t EMPTY = 0;

	static uint32_t hash(const char *s, uint32_t n) { return gorvane::murmur_hash_32(s, n, 0); }
	static uint32_t hash_of(uint64_t slot) { return uint32_t(slot >> 32); }
	static uint32_t position_of(uint64_t slot) { return uint32_t(slot) - 1; }

	void insert(const vector<Record> &records, uint32_t position)
	{
		if (2 * (uint64_t(_used) + 1) > _slots.size())
			grow();
		const auto &name = records._data[position].name;
		const uint32_t length = name.size() ? name.size() - 1 : 0;
		const uint32_t h = hash(name.c_str(), length);
		const uint32_t mask = _slots.size() - 1;
		for (uint32_t i = h & mask;; i = (i + 1) & mask) {
			uint64_t &slot = _slots._data[i];
			if (slot == EMPTY) {
				slot = uint64_t(h) << 32 | (uint64_t(position) + 1);
				++_used;
				return;
			}
			if (hash_of(slot) == h && records._data[position_of(slot)].name == name.c_str())
				return;
		}
	}

	// Doubles the table (at least 16 slots) and places the slots again from their kept hashes.
	void grow()
	{
		const vector<uint64_t> old(static_cast<vector<uint64_t> &&>(_slots));
		const uint32_t count = old.size() ? 2 * old.size() : 16;
		_slots.resize(count);
		std::memset(_slots._data, 0, sizeof(uint64_t) * count);
		const uint32_t mask = count - 1;
		for (uint32_t o = 0; o < old.size(); ++o) {
			const uint64_t slot = old._data[o];
			if (slot == EMPTY)
				continue;
			uint32_t i = hash_of(slot) & mask;
			while (_slots._data[i] != EMPTY)
				i = (i + 1) & mask;
			_slots._data[i] = slot;
		}
	}

	// The size is a power of two, at most half used.
	vector<uint64_t> _slots;
	uint32_t _indexed = 0;
	uint32_t _used = 0;
};

typedef NameIndex<Node> NodeIndex;

} // namespace scene_tree_sdk
