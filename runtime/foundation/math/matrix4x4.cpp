/*
 * Compares matrices element by element and checks at compile time that a Vector3 can overlay the
 * translation.
 */
#include "foundation/math/matrix4x4.h"

namespace gorvane {

static_assert(sizeof(Vector3) == 12 && alignof(Vector3) == 4, "Vector3 must overlay three matrix elements");

bool operator==(const Matrix4x4 &a, const Matrix4x4 &b)
{
	for (int i = 0; i < 16; ++i) {
		if (b.v[i] < a.v[i] || b.v[i] > a.v[i])
			return false;
	}
	return true;
}

} // namespace gorvane
