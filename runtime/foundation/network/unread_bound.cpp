#include "foundation/network/unread_bound.h"

namespace gorvane {

namespace unread_bound {

namespace {

// Whether `more` holds more than an eighth more than `less`.
bool clearly_more(uint64_t more, uint64_t less) { return more > less + less / 8; }

// A tool's burst of commands or a second list behind its next message are no backlog; 64 frames of
// 16 KiB, for which the console holds a peer, are.
const uint64_t SMALL_BACKLOG = 256u << 10;

// Whether `more` is clearly more and more than a small backlog.
bool clearly_more_behind(uint64_t more, uint64_t less)
{
	return more > SMALL_BACKLOG && clearly_more(more, less < SMALL_BACKLOG ? SMALL_BACKLOG : less);
}

} // namespace

bool gives_up_before(const Holder &a, const Holder &b)
{
	if (clearly_more_behind(a.behind, b.behind))
		return true;
	if (clearly_more_behind(b.behind, a.behind))
		return false;
	if (a.gone != b.gone)
		return a.gone;
	if (clearly_more(a.bytes, b.bytes))
		return true;
	if (clearly_more(b.bytes, a.bytes))
		return false;
	return a.id > b.id;
}

} // namespace unread_bound

} // namespace gorvane
