#pragma once

// Which peer gives up a message when the console's peers together hold all the bytes of unread
// messages they may. A peer's next message (the one it has read first) counts apart from those
// behind it; the first rule that tells two peers apart decides:
// 1. the one holding clearly more (more than an eighth more, and more than 256 KiB) behind its next
//    message: a peer that sends faster than the console reads (the console holds one at 64
//    messages or 2 MiB waiting) before one that waits with one message, however large (a tool's
//    script or list), or with a burst of commands or a second list behind it;
// 2. one that has gone before one still connected: nobody waits for its answer;
// 3. the one holding clearly more in all: connections that each hold one message of any size
//    cannot make a tool holding much less the one to give up;
// 4. the one that connected last.
// So a crowd of peers that each send a list and go gives up its own, not a tool that waits for its
// answer with a list a few bytes longer, a script larger than theirs or a marker behind its list,
// whether the crowd connected before the tool or after; and flooders the console holds cannot push
// out a tool's one large message. (Connections that each hold one message are told apart from a
// tool by their size alone: one of 1 MiB gives up before a tool's list, a tool's script of 3 MiB
// before it.)

#include <cstdint>

namespace gorvane {

namespace unread_bound {

// A peer as the choice sees it: its id, which grows with the order peers connect in, the bytes
// of its messages the console keeps (with the one that comes, for the peer it comes from), of
// which `behind` are behind its next message, and whether its connection has ended.
struct Holder
{
	uint32_t id;
	uint64_t bytes;
	uint64_t behind;
	bool gone = false;
};

// Whether `a` gives up its newest message before `b`.
bool gives_up_before(const Holder &a, const Holder &b);

} // namespace unread_bound

} // namespace gorvane
