#pragma once

// Two- and three-component float values. Plain data: copied freely, no invariants.

#include <stdint.h>

namespace gorvane {

struct Vector2
{
	float x, y;
};

struct Vector3
{
	float x, y, z;

	// Scales the three components in place.
	Vector3 &operator*=(float s)
	{
		x *= s;
		y *= s;
		z *= s;
		return *this;
	}
};

inline Vector2 vector2(float x, float y) { return Vector2{x, y}; }
inline Vector3 vector3(float x, float y, float z) { return Vector3{x, y, z}; }

inline Vector3 operator*(const Vector3 &v, float s) { return Vector3{v.x * s, v.y * s, v.z * s}; }

// Reads two floats; each one that is not finite becomes 0 and adds 1 to `non_finite`.
Vector2 finite_vector2(const float *f, uint32_t &non_finite);

// Reads three floats (x, y, z in that order); each non-finite one becomes 0 and counts.
Vector3 finite_vector3(const float *f, uint32_t &non_finite);

} // namespace gorvane
