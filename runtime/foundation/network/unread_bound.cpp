/*
 * Orders peers by excess first, then by tie-breaks that make the choice repeatable.
 */
#include "foundation/network/unread_bound.h"

namespace gorvane {

namespace unread_bound {

uint64_t excess(const Holder &h)
{
	if (h.gone)
		return h.bytes;
	// The comparison keeps the unsigned subtraction from wrapping: 10 bytes with next 3 give 4,
	// and 5 bytes give 0.
	return h.bytes > 2 * h.next ? h.bytes - 2 * h.next : 0;
}

bool gives_up_before(const Holder &a, const Holder &b)
{
	if (excess(a) != excess(b))
		return excess(a) > excess(b);
	if ((a.coming != 0) != (b.coming != 0))
		return b.coming != 0;
	if (a.bytes != b.bytes)
		return a.bytes > b.bytes;
	return a.id > b.id;
}

} // namespace unread_bound

} // namespace gorvane
