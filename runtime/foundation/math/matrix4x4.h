#pragma once

// A 4x4 float matrix stored as sixteen floats; elements 12..14 are the translation.

#include "foundation/math/vector.h"

namespace gorvane {

struct Matrix4x4
{
	float v[16];

	float *begin() { return v; }
	const float *begin() const { return v; }
};

// The translation as a Vector3 that aliases elements 12..14: writing through it changes the matrix.
inline Vector3 &translation(Matrix4x4 &m) { return *reinterpret_cast<Vector3 *>(m.v + 12); }
inline const Vector3 &translation(const Matrix4x4 &m) { return *reinterpret_cast<const Vector3 *>(m.v + 12); }

// Equal unless some element is strictly smaller or larger on one side: NaN never makes two
// matrices differ, and -0 equals +0.
bool operator==(const Matrix4x4 &a, const Matrix4x4 &b);
inline bool operator!=(const Matrix4x4 &a, const Matrix4x4 &b) { return !(a == b); }
// The same test by name, for callers that compare against a constant matrix.
inline bool not_equal(const Matrix4x4 &a, const Matrix4x4 &b) { return !(a == b); }

} // namespace gorvane
