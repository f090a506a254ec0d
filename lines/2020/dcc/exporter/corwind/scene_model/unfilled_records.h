#pragma once

// Records the database holds so that it has its full shape, but that this exporter never fills,
// reads or writes: geometry instances, lights, cameras, surface materials with their properties,
// textures and levels of detail with their steps. They are built and destroyed with the
// database; their scalar members are kept as plain values, zero when made.

#include <cstdint>

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"
#include "foundation/collection/vector.h"

namespace gorvane {
namespace scene {

struct GeometryInstance
{
	explicit GeometryInstance(Allocator &a) : geometry(a), nodes(a) {}
	GeometryInstance(Allocator &a, const GeometryInstance &other) : GeometryInstance(a) { *this = other; }

	DynamicString geometry;
	Vector<DynamicString> nodes;
};

struct Light
{
	explicit Light(Allocator &a) : name(a), values(a) {}
	Light(Allocator &a, const Light &other) : Light(a) { *this = other; }

	uint32_t kind = 0;
	float intensity = 0.0f;
	DynamicString name;
	Array<float> values;
	float color[3] = {};
	float range = 0.0f;
	float inner_angle = 0.0f;
	float outer_angle = 0.0f;
};

struct Camera
{
	explicit Camera(Allocator &a) : name(a) {}
	Camera(Allocator &a, const Camera &other) : Camera(a) { *this = other; }

	uint32_t kind = 0;
	float field_of_view = 0.0f;
	DynamicString name;
	float near_range = 0.0f;
	float far_range = 0.0f;
	float aspect = 0.0f;
	float orthographic_size = 0.0f;
};

struct SurfaceMaterial
{
	struct Property
	{
		explicit Property(Allocator &a) : values(a), text(a), texts(a) {}
		Property(Allocator &a, const Property &other) : Property(a) { *this = other; }

		Array<float> values;
		DynamicString text;
		Vector<DynamicString> texts;
	};

	explicit SurfaceMaterial(Allocator &a) : properties(a) {}
	SurfaceMaterial(Allocator &a, const SurfaceMaterial &other) : SurfaceMaterial(a) { *this = other; }
	// The copy's map lives in the source map's allocator, as every other container's copy does.
	SurfaceMaterial(const SurfaceMaterial &other)
		: kind(other.kind), properties(other.properties.allocator(), other.properties), flags(other.flags)
	{}
	SurfaceMaterial &operator=(const SurfaceMaterial &other) = default;

	uint32_t kind = 0;
	Map<DynamicString, Property> properties;
	uint32_t flags = 0;
};

struct Texture
{
	explicit Texture(Allocator &a) : path(a) {}
	Texture(Allocator &a, const Texture &other) : Texture(a) { *this = other; }

	DynamicString path;
	bool flag = false;
};

struct LevelOfDetail
{
	struct Step
	{
		explicit Step(Allocator &a) : nodes(a) {}
		Step(Allocator &a, const Step &other) : Step(a) { *this = other; }

		Vector<DynamicString> nodes;
		uint32_t value = 0;
		float threshold = 1.0f;
	};

	explicit LevelOfDetail(Allocator &a) : name(a), root(a), group(a), steps(a) {}
	LevelOfDetail(Allocator &a, const LevelOfDetail &other) : LevelOfDetail(a) { *this = other; }

	DynamicString name;
	DynamicString root;
	DynamicString group;
	bool flag = false;
	Vector<Step> steps;
};

} // namespace scene
} // namespace gorvane
