#pragma once

// Which peer gives way when the console's peers together would hold more bytes of unread messages
// than they may. The promise, in one rule: the peer holding the most past its oldest message and as
// much again (a tool's command or second message on the way) gives up all it holds and is closed;
// a peer whose connection has ended waits on no answer, so all it holds counts; on a tie the peer
// whose frame comes keeps it and, of the others, the one holding the most in all gives up. A frame
// that comes counts for its own peer. What gives is whole: no peer that stays loses a message
// while a later one of its own is read.
// What it keeps:
// - a tool waiting with one message, however large (a list, a script), keeps the one it sends next
//   (a command, a marker, a second list no larger): a crowd holding a list each gives up its own
//   beside the tool's list and command, and one holding three lists each beside a tool's script
//   and command;
// - a peer that sends faster than the console reads holds many messages (it is held at an update's
//   worth, 64 or 2 MiB) and gives up before a tool holding a message and one more: flooders cannot
//   push out a tool's large message (flooders of messages over a MiB, held after one or two, are
//   told apart by their size);
// - peers that sent and closed give up before such a tool, whatever the size of its message.
// What it does not keep: peers holding no more than a message and one more are told apart by
// their size alone: once a tool's are kept, connections that each hold one message and send later
// make it give up when it holds the most (its list and command beside their lists of the same
// size, its script beside their lists); and a tool's burst of small commands counts beside them.

#include <cstdint>

namespace gorvane {

namespace unread_bound {

// A peer as the choice sees it: its id, which grows with the order peers connect in, the bytes of
// its messages the console keeps (with the frame that comes, for its own peer), of which `next`
// are the oldest's, the bytes of the frame that comes when it is this peer's (0 for the others; a
// frame that passes the bound is never empty), and whether its connection has ended.
struct Holder
{
	uint32_t id;
	uint64_t bytes;
	uint64_t next;
	uint64_t coming = 0;
	bool gone = false;
};

// Bytes the holder holds past its oldest message and as much again (all, once it has gone).
uint64_t excess(const Holder &h);

// Whether `a` gives up before `b`: more excess, then not the one whose frame comes, then more in
// all, then the later connection (of exact equals, so the choice does not depend on the order
// peers are looked at in).
bool gives_up_before(const Holder &a, const Holder &b);

} // namespace unread_bound

} // namespace gorvane
