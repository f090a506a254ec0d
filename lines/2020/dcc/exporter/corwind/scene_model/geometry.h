#pragma once

// scene::Geometry: one exported mesh, filed in the database's `geometries` under its name.
//  - `streams` are the vertex streams; `indices.streams` holds one index list per vertex stream,
//    in the same order, each `indices.size` long, over a triangle list.
//  - `materials` name the triangles (primitive numbers) that use each material.
//  - `skin` names the geometry's entry in the database's `skins`; empty without a skin.
//  - `smoothing` is never filled by this exporter; `flag` is never written.

#include <cstdint>

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "scene_model/channel_type.h"
#include "scene_model/stream.h"

namespace gorvane {
namespace scene {

struct Indices
{
	struct Stream
	{
		explicit Stream(Allocator &a) : values(a) {}
		Stream(Allocator &a, const Stream &other) : Stream(a) { *this = other; }

		Array<unsigned> values;
	};

	explicit Indices(Allocator &a) : streams(a) {}
	Indices(Allocator &a, const Indices &other) : Indices(a) { *this = other; }

	// The number of indices in each list.
	uint32_t size = 0;
	uint32_t type = TRIANGLE_LIST;
	Vector<Indices::Stream> streams;
};

struct Geometry
{
	struct Material
	{
		explicit Material(Allocator &a) : name(a), primitives(a) {}
		Material(Allocator &a, const Material &other) : Material(a) { *this = other; }

		DynamicString name;
		Array<unsigned> primitives;
	};

	explicit Geometry(Allocator &a) : streams(a), indices(a), skin(a), materials(a), smoothing(a) {}
	Geometry(Allocator &a, const Geometry &other) : Geometry(a) { *this = other; }

	Vector<scene::Stream> streams;
	Indices indices;
	DynamicString skin;
	Vector<Material> materials;
	Array<unsigned> smoothing;
	bool flag = true;
};

} // namespace scene
} // namespace gorvane
