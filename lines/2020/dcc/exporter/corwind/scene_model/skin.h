#pragma once

// scene::Skin: the joints that deform one geometry, filed in the database's `skins`.
//  - `bind_matrix` is the bind-time transform of the shape; the writer leaves it out while no
//    element is above or below zero.
//  - `joints` are in influence order, so a BLENDINDICES value is a position in this list.
//  - `extra_value` is never set by the export nor written.

#include <cstdint>

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"

namespace gorvane {
namespace scene {

struct Skin
{
	struct Joint
	{
		explicit Joint(Allocator &a) : name(a) {}
		Joint(Allocator &a, const Joint &other) : Joint(a) { *this = other; }

		DynamicString name;
		float inv_bind_matrix[16] = {};
	};

	explicit Skin(Allocator &a) : joints(a) {}
	Skin(Allocator &a, const Skin &other) : Skin(a) { *this = other; }

	float bind_matrix[16] = {};
	uint32_t extra_value = 0;
	Vector<Joint> joints;
};

} // namespace scene
} // namespace gorvane
