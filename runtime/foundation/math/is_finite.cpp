#include "foundation/math/is_finite.h"

namespace gorvane {

bool is_finite(float f)
{
	// Both comparisons are false for NaN, so NaN falls out without a special case.
	return f >= -3.4028235e38f && f <= 3.4028235e38f;
}

} // namespace gorvane
