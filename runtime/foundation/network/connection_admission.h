#pragma once

// Admission of the web server's connections.
//
// A full house makes room. When the connections held reach the ceiling, a newcomer is still let in,
// and one connection held goes in its place: one of the address that holds the most connections
// (of several holding as many, any of them) when that address holds a crowd's worth (crowd_size()),
// else one of any address; and of those the one heard from longest ago. A host's few tools are no
// crowd: a crowd spread over many addresses, one connection each, must not make the host holding
// a log viewer and a tool the address holding the most. A
// connection is heard from when its request comes whole, when a frame of it comes whole (a pong to
// the server's ping too), and each time HEARD_BYTES of a message come; one never heard from since
// its request (an upgraded connection that has said nothing, or a request still unfinished) goes
// before any that has been. So a crowd of silent connections, however often it reconnects, loses
// its own connections first; a tool that sends, uploads or answers pings keeps its place, and a
// peer that trickles a byte at a time is silent all the same. What this does not tell apart: a
// crowd that itself sends whole frames from the same address as a tool is a crowd of tools, and
// the tool heard from longest ago goes first.
// Choosing costs one pass over the connections and a table of their addresses (no allocation of
// the server's: the table is on the stack or a temporary allocator).
//
// The connections not yet answered are read a few at a time by a log call, in turn. Their list
// holds ids only; an id whose connection was answered or has gone is dropped when it is met, so the
// list never holds more than the connections accepted since it was last swept.

#include "foundation/collection/array.h"

#include <cstdint>

namespace gorvane {

// A connection as the choice of the one that makes room sees it.
struct Presence
{
	// The peer's IPv4 address, in host order.
	uint32_t address;
	// Heard from since its request (a frame, or HEARD_BYTES of a message).
	bool heard;
	// When it was last heard from, or its request came, or it was accepted (monotonic seconds).
	double heard_at;
	// Bytes read since then that did not yet make up HEARD_BYTES.
	uint32_t unheard_bytes;
};

struct Newcomers
{
	explicit Newcomers(Allocator &a) : ids(a) {}
	Array<uint32_t> ids;
	// The next one read in turn (an index into ids).
	uint32_t at = 0;
};

namespace connection_admission {

// Bytes of a message that count as being heard from: a tool's upload, not a trickle.
constexpr uint32_t HEARD_BYTES = 4096;

// A connection accepted from the address at `now`.
Presence arrived(uint32_t address, double now);
// Its request came whole.
void request_came(Presence &p, double now);
// A frame of it came whole.
void frame_came(Presence &p, double now);
// Bytes of it were read.
void bytes_came(Presence &p, uint32_t n, double now);
// Connections one address must hold to be a crowd in a house of `ceiling`: an eighth of it, and two
// at least.
uint32_t crowd_size(uint32_t ceiling);
// Whether `a` leaves before `b` when both are of the address chosen.
bool leaves_before(const Presence &a, const Presence &b);

// The peers' addresses and how many connections each holds; filled with add(), then asked.
class AddressCount
{
public:
	// Room for the addresses of `connections` connections, on `scratch`.
	AddressCount(Allocator &scratch, uint32_t connections);
	void add(uint32_t address);
	uint32_t count(uint32_t address) const;
	uint32_t most() const { return _most; }

private:
	uint32_t slot(uint32_t address) const;
	// Address and count, 0 count: free.
	Array<uint64_t> _slots;
	uint32_t _most = 0;
};

// The index of the connection that makes room among `count`, whose presences `presence_of(i)` gives
// and which `may_leave(i)` lets go, an address holding `crowd` of them being a crowd; `count` when
// none may.
template <class PresenceOf, class MayLeave>
uint32_t choose_leaver(
	Allocator &scratch, uint32_t count, uint32_t crowd, PresenceOf presence_of, MayLeave may_leave)
{
	AddressCount addresses(scratch, count);
	for (uint32_t i = 0; i < count; ++i) {
		if (may_leave(i))
			addresses.add(presence_of(i).address);
	}
	const bool of_a_crowd = addresses.most() >= crowd;
	uint32_t leaver = count;
	for (uint32_t i = 0; i < count; ++i) {
		if (!may_leave(i) || (of_a_crowd && addresses.count(presence_of(i).address) != addresses.most()))
			continue;
		if (leaver == count || leaves_before(presence_of(i), presence_of(leaver)))
			leaver = i;
	}
	return leaver;
}

inline void add(Newcomers &n, uint32_t id) { n.ids.push_back(id); }

// The id of the next newcomer in turn whose connection `still_new(id)` says is still waiting for its
// answer (ids it refuses leave the list); 0 when none is left.
template <class StillNew> uint32_t next_in_turn(Newcomers &n, StillNew still_new)
{
	while (!n.ids.empty()) {
		if (n.at >= n.ids.size())
			n.at = 0;
		const uint32_t id = n.ids[n.at];
		if (still_new(id)) {
			++n.at;
			return id;
		}
		n.ids[n.at] = *n.ids.back();
		n.ids.pop_back();
	}
	return 0;
}

// Keeps only the newcomers `still_new(id)` says are still waiting, in their order.
template <class StillNew> void sweep(Newcomers &n, StillNew still_new)
{
	uint32_t kept = 0;
	for (uint32_t id : n.ids) {
		if (still_new(id))
			n.ids[kept++] = id;
	}
	n.ids.resize(kept);
}

} // namespace connection_admission

} // namespace gorvane
