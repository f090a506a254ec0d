#pragma once

// The 2013 exporter's in-memory scene: nodes, geometries and skins in ordered Maps keyed by name,
// the sampled animations in a Vector, and the source path.
//
// Every container of a database and of its records uses the allocator given to its constructor.
// Records with an allocator (all but the plain numbers) are what the containers make new elements
// from; their plain numbers start at 0 here, but no caller may rely on that before setting them.
// Copy construction copies every member onto the source's allocator, copy assignment onto the
// target's existing members and their allocators (strings by text, vectors element by element).
// swap exchanges two records' members instead: on one allocator only the buffers change hands, so a
// record built on the side goes into the database without a copy.
//
// Relations the database relies on and nothing checks while it is filled: every root name and
// every name in a node's children is a key of nodes; a child's parent names the node listing it;
// a node's geometries are keys of geometries; a geometry's non-empty skin is a key of skins; a
// stream's stride is the sum of its channels' element sizes and its data holds size * stride bytes.
//
// Maps (order 20) compare names as unsigned bytes (strcmp order). A reference into a map lasts only
// until the next insertion into that map: take a fresh one after every find-or-make.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

#include <cstdint>

namespace gorvane {

// What one element of a channel holds. Only the six named values have floats and names; the
// unnamed values 6 to 15 have element sizes and nothing else.
enum ChannelType : uint32_t
{
	CT_FLOAT1 = 0,
	CT_FLOAT2 = 1,
	CT_FLOAT3 = 2,
	CT_FLOAT4 = 3,
	CT_MATRIX4x4 = 4,
	CT_QUATERNION = 5,
};
constexpr uint32_t NAMED_CHANNEL_TYPES = 6;
constexpr uint32_t CHANNEL_TYPES = 16;

// Bytes of one element: 4, 8, 12, 16, 64, 16, then 4, 2, 4, 6, 8, 4, 2, 4, 6, 8; 0 past 15.
uint32_t channel_type_size(uint32_t type);
// Floats of one element: 1, 2, 3, 4, 16, 4 for the named types, 0 for any other.
uint32_t channel_type_floats(uint32_t type);

enum PrimitiveType : uint32_t
{
	TRIANGLE_LIST = 0,
};
constexpr uint32_t PRIMITIVE_TYPES = 1;

struct Stream
{
	struct Channel
	{
		explicit Channel(Allocator &a) : name(a), index(0), type(CT_FLOAT1) {}
		DynamicString name; // a semantic: "POSITION", "TEXCOORD", ...
		uint32_t index; // the set number among channels of the same name
		ChannelType type;
	};

	explicit Stream(Allocator &a) : channels(a), size(0), stride(0), data(a) {}
	Vector<Channel> channels; // what one element holds, in order
	uint32_t size; // elements
	uint32_t stride; // bytes per element
	Vector<char> data; // size * stride bytes, each element's channels back to back
};

// Equal name, index and type.
bool operator==(const Stream::Channel &a, const Stream::Channel &b);

struct Node
{
	explicit Node(Allocator &a);
	DynamicString parent; // "" for a root
	Vector<DynamicString> children; // in export order
	float local[16]; // 4x4 local transform, row by row
	Vector<DynamicString> geometries; // keys of the geometries map
};

struct Indices
{
	explicit Indices(Allocator &a) : size(0), type(TRIANGLE_LIST), streams(a) {}
	uint32_t size; // indices in each list
	PrimitiveType type;
	Vector<Vector<unsigned>> streams; // one list per vertex stream, in stream order
};

struct Geometry
{
	struct Material
	{
		explicit Material(Allocator &a) : name(a), primitives(a) {}
		DynamicString name;
		Vector<unsigned> primitives; // the triangles that use the material
	};

	explicit Geometry(Allocator &a) : streams(a), indices(a), skin(a), materials(a), smoothing(a) {}
	Vector<Stream> streams;
	Indices indices;
	DynamicString skin; // key of the skins map, "" when not skinned
	Vector<Material> materials;
	Vector<unsigned> smoothing; // never filled by the export; read from files
};

struct Skin
{
	struct Joint
	{
		explicit Joint(Allocator &a);
		DynamicString name; // the joint's node name
		float inv_bind_matrix[16];
	};

	explicit Skin(Allocator &a);
	float bind_matrix[16];
	Vector<Joint> joints; // in influence order
};

struct Animation
{
	explicit Animation(Allocator &a) : node(a), parameter(a), times(a), stream(a) {}
	DynamicString node; // the animated node's name
	DynamicString parameter; // "matrix" for sampled transforms
	Vector<float> times; // seconds, one per sample
	Stream stream; // one element per sample
};

// The database of one export. Not copyable. Destroys, in this order, the source path, the
// animations, the skins, the geometries, the root names and the nodes.
struct SceneDatabase
{
	explicit SceneDatabase(Allocator &a);
	SceneDatabase(const SceneDatabase &) = delete;
	SceneDatabase &operator=(const SceneDatabase &) = delete;

	Allocator &allocator() const { return nodes.allocator(); }

	Map<DynamicString, Node> nodes; // every node by name
	Vector<DynamicString> root_names; // nodes without parent, in the order met
	Map<DynamicString, Geometry> geometries; // every mesh by name
	Map<DynamicString, Skin> skins; // every skin by name
	Vector<Animation> animations; // in the order added
	DynamicString source_path; // the host scene file
};

// Exchanges every member of two records. Each member keeps its allocator: when a and b use the
// same one nothing is allocated or copied; otherwise the contents go through copies (Vector::swap).
void swap(Stream &a, Stream &b);
void swap(Geometry &a, Geometry &b);
void swap(Animation &a, Animation &b);

// Find-or-make by name: the entry (made with key `name` and an empty record on the map's
// allocator when missing). The reference lasts until the next insertion into that map.
Node &find_or_make_node(SceneDatabase &db, const char *name);
Geometry &find_or_make_geometry(SceneDatabase &db, const char *name);
Skin &find_or_make_skin(SceneDatabase &db, const char *name);

// The record of a name; null when the map has no such key.
const Node *find_node(const SceneDatabase &db, const char *name);
const Geometry *find_geometry(const SceneDatabase &db, const char *name);
const Skin *find_skin(const SceneDatabase &db, const char *name);

} // namespace gorvane
