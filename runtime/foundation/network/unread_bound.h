#pragma once

// Which peer gives up a message when the console's peers together hold all the bytes of unread
// messages they may: the one holding the most whole HOLDING_UNITs, and of those holding as many the
// one that connected last. A few messages below a unit weigh nothing: a crowd of peers that each
// send a list and go (newcomers all, taken in the order they connected) gives up its latest, not a
// tool that waited its turn with a list a few bytes longer, or with a marker behind it; a flooder
// the console holds (at twice the unit) weighs more than a tool's few messages.

#include <cstdint>

namespace gorvane {

namespace unread_bound {

constexpr uint64_t HOLDING_UNIT = 1u << 20;

// A peer as the choice sees it: its id, which grows with the order peers connect in, and the bytes
// of its messages the console keeps (with the one that comes, for the peer it comes from).
struct Holder
{
	uint32_t id;
	uint64_t bytes;
};

// Whether `a` gives up its newest message before `b`.
bool gives_up_before(const Holder &a, const Holder &b);

} // namespace unread_bound

} // namespace gorvane
