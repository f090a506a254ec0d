#pragma once

// Which peer gives up a message when the console's peers together hold all the bytes of unread
// messages they may: the one holding clearly the most (more than an eighth more than the other),
// and of two holding about as much the one that connected last. So a crowd of peers that each send a
// list and go (newcomers all, waiting behind those that connected before them) gives up its
// latest, not a tool that waited its turn with a list a few bytes longer, or with a marker behind
// it; and connections that each hold a little less than a unit of any size cannot make a tool that
// holds much less the one to give up. A flooder the console holds (at 2 MiB) gives up before a tool
// holding less than 1.8 MiB.

#include <cstdint>

namespace gorvane {

namespace unread_bound {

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
