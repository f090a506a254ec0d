#include "foundation/network/unread_bound.h"

namespace gorvane {

namespace unread_bound {

namespace {

// Whether `more` holds more than an eighth more than `less`.
bool clearly_more(uint64_t more, uint64_t less) { return more > less + less / 8; }

} // namespace

bool gives_up_before(const Holder &a, const Holder &b)
{
	if (clearly_more(a.bytes, b.bytes))
		return true;
	if (clearly_more(b.bytes, a.bytes))
		return false;
	return a.id > b.id;
}

} // namespace unread_bound

} // namespace gorvane
