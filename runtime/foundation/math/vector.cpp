/*
 * Builds vectors from raw floats, passing each component through one filter that replaces and
 * counts bad values. The counter is never reset here, so it can total several calls: (1, NaN,
 * infinity) adds 2.
 */
#include "foundation/math/vector.h"

#include "foundation/math/is_finite.h"

namespace gorvane {

namespace {

float finite_or_zero(float f, uint32_t &non_finite)
{
	if (is_finite(f))
		return f;
	++non_finite;
	return 0.0f;
}

} // namespace

Vector2 finite_vector2(const float *f, uint32_t &non_finite)
{
	Vector2 v;
	v.x = finite_or_zero(f[0], non_finite);
	v.y = finite_or_zero(f[1], non_finite);
	return v;
}

Vector3 finite_vector3(const float *f, uint32_t &non_finite)
{
	Vector3 v;
	v.x = finite_or_zero(f[0], non_finite);
	v.y = finite_or_zero(f[1], non_finite);
	v.z = finite_or_zero(f[2], non_finite);
	return v;
}

} // namespace gorvane
