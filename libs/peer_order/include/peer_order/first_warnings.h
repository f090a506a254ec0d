#pragma once

// In which order a server logs its peers' first warnings, the same for every console server. A
// server limits how many lines about its peers it logs a second; each peer's first warning (of its
// connection, or of its window, as the server counts) is what tells a person that peer is there, so
// it must not be crowded out by peers that connect again and again.
//  - A first warning is logged at once only when no other is held and the server's limit has room
//    (logs_at_once); otherwise its peer holds it, one a peer (the server counts what else the peer
//    says meanwhile as dropped, so its lines stay in order).
//  - Held warnings are logged oldest first as room comes: a peer that connects again holds its
//    warning after every one already held, so however many do, a newcomer's is logged after at most
//    one of every other peer's.
//  - A peer that leaves lets go of what it holds (let_go); the server counts it as dropped.
// The server keeps the text (cut at a character's start to fit its buffer) and whatever else it
// logs with it; this keeps the order, and logs the held ones in it (log_oldest_first).

#include <cstdint>
#include <iterator>
#include <type_traits>

namespace peer_order {

// The server's line of held first warnings.
struct FirstWarnings
{
	// Peers holding one.
	uint32_t held = 0;
	// First warnings ever held: each holds its place in that count.
	uint64_t made = 0;
};

// A peer's held first warning: its place in the line (0: none held).
struct HeldFirst
{
	uint64_t place = 0;
	bool holding() const { return place != 0; }
};

// Whether a first warning that comes now is logged at once: none is held before it and the
// server's limit has room.
inline bool logs_at_once(const FirstWarnings &line, bool room) { return line.held == 0 && room; }

// The peer holds its first warning, at the end of the line, with the text copied into `buffer`
// (cut at a character's start to fit, ended by a zero byte). A peer holding one already keeps it,
// its place and its text.
void hold(FirstWarnings &line, HeldFirst &peer, char *buffer, uint32_t capacity, const char *text);
template <uint32_t N> void hold(FirstWarnings &line, HeldFirst &peer, char (&buffer)[N], const char *text)
{
	hold(line, peer, buffer, N, text);
}
// The peer's held warning was logged, or the peer left: it leaves the line.
void let_go(FirstWarnings &line, HeldFirst &peer);

// The peer holding the oldest warning among those offered (offer each peer whose warning the
// server has room for now, in any order).
template <class Peer> class OldestHeld
{
public:
	void offer(Peer peer, const HeldFirst &held)
	{
		if (!held.holding() || (_found && held.place > _place))
			return;
		_found = true;
		_place = held.place;
		_peer = peer;
	}
	bool found() const { return _found; }
	Peer peer() const { return _peer; }

private:
	bool _found = false;
	uint64_t _place = 0;
	Peer _peer = {};
};

// Logs the held warnings of `peers` oldest first while the server has room, each let go before it
// is logged (its text stays with its peer); returns how many went. `held(peer)` is the peer's
// HeldFirst; `room(peer)` whether the server's limit has room for that peer's warning now (one it
// has none for is passed over, and the next oldest goes); `log(peer)` logs it and takes the room.
// Walks the peers once for each warning logged.
template <class Peers, class Held, class Room, class Log>
uint32_t log_oldest_first(FirstWarnings &line, const Peers &peers, Held held, Room room, Log log)
{
	using Peer = typename std::decay<decltype(*std::begin(peers))>::type;
	uint32_t logged = 0;
	while (line.held != 0) {
		OldestHeld<Peer> oldest;
		for (const Peer &peer : peers) {
			if (held(peer).holding() && room(peer))
				oldest.offer(peer, held(peer));
		}
		if (!oldest.found())
			break;
		let_go(line, held(oldest.peer()));
		log(oldest.peer());
		++logged;
	}
	return logged;
}

} // namespace peer_order
