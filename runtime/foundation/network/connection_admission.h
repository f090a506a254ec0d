#pragma once

// Admission of the web server's connections.
//
// A connection is live while it was heard from in the last LIVE_SECONDS: bytes of it came after
// its request (a frame, a pong to the server's ping, a piece of an upload). A live connection is
// never closed to make room. When the connections held reach the ceiling, a newcomer takes the
// place of one that is not live: one never heard from since its request first (the earliest
// request first), then the one silent longest. When every connection held is live the house is
// full, and the newcomer is refused. So a crowd that says nothing loses its own places, however
// often it reconnects, and a tool that sends, uploads or answers pings keeps its own; a crowd that
// keeps talking is a crowd of working peers, and newcomers wait until some of it falls silent.
// The server hears a connection only when its owner's update reads it, so its times are a
// HearingClock's, read once an update: a pause of the owner between two updates counts as a second
// at most, and a tool that only answers pings is not found silent for a pause in which nobody could
// be heard. For the same reason a connection the owner holds and the server no longer reads
// (web_server.h, websocket_hold) does not make room.
// Choosing costs one pass over the connections and allocates nothing.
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
	// Heard from since its request.
	bool heard;
	// When it was last heard from, or its request came, or it was accepted (HearingClock seconds).
	double heard_at;
};

// Monotonic seconds in which a pause between two readings counts PING_AFTER at most.
struct HearingClock
{
	double at = 0;
	// The monotonic time of the last reading.
	double read_at = 0;
};

struct Newcomers
{
	explicit Newcomers(Allocator &a) : ids(a) {}
	Array<uint32_t> ids;
	// The next one read in turn (an index into ids).
	uint32_t at = 0;
};

namespace connection_admission {

// Seconds an open connection may be silent before the server pings it, and between its pings:
// also what a pause between two readings of a HearingClock counts at most.
constexpr double PING_AFTER = 1.0;
// Seconds a connection stays live after it was last heard from: a tool that only reads answers
// about three pings within it, on a loaded machine too.
constexpr double LIVE_SECONDS = 4.0;

// The clock's time at the monotonic time `now`.
double read(HearingClock &c, double now);

// A connection accepted at `now`.
Presence arrived(double now);
// Its request came whole.
void request_came(Presence &p, double now);
// Bytes of it came after its request.
void heard(Presence &p, double now);
// Whether it may not be closed to make room at `now`.
bool is_live(const Presence &p, double now);
// Whether `a` leaves before `b` when neither is live.
bool leaves_before(const Presence &a, const Presence &b);

// The index of the connection that makes room at `now` among `count`, whose presences
// `presence_of(i)` gives and which `may_leave(i)` lets go; `count` when none may (the house is
// full).
template <class PresenceOf, class MayLeave>
uint32_t choose_leaver(uint32_t count, double now, PresenceOf presence_of, MayLeave may_leave)
{
	uint32_t leaver = count;
	for (uint32_t i = 0; i < count; ++i) {
		if (!may_leave(i) || is_live(presence_of(i), now))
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
