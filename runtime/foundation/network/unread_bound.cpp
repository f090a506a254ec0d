#include "foundation/network/unread_bound.h"

namespace gorvane {

namespace unread_bound {

bool gives_up_before(const Holder &a, const Holder &b)
{
	const uint64_t a_units = a.bytes / HOLDING_UNIT, b_units = b.bytes / HOLDING_UNIT;
	return a_units != b_units ? a_units > b_units : a.id > b.id;
}

} // namespace unread_bound

} // namespace gorvane
