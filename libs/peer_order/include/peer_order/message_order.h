#pragma once

// Which peer's message a server takes next: the same order for every console server, whatever its
// limits. Each server keeps its own limits, texts and messages; it tells this order what an update
// may take (UpdateBudget), offers the peers that have a whole message waiting, and says what the
// message it took cost.
//
// The promise, each kept by the tests of this library and of the three servers:
//  - A tool's command waits for at most one costly message chosen after it came; a tool's costly
//    message that asks no more than its share waits for about one message of each cheap peer, in
//    the update it comes or the next, never for all of theirs.
//  - No peer gets more by what its messages look like, by having them refused, by waiting idle
//    or by coming back as a newcomer: each message is charged what it cost, and peers that
//    connect, send and close are served as one peer.
//  - A tool's first message waits for the newcomers still connected whose first messages came
//    before it, not for those that come after it nor for peers that have gone. Such a crowd
//    cannot be told from peers that close once answered, so it is served as one peer: a first
//    list waits for every one of their first messages, one each time the newcomers' turn comes
//    (beside P peers busy with cheap messages, about 64 of each busy peer's for each; 30 of them
//    beside 30 busy peers hold a tool's first list some 20 s on the 2013 server, which takes 64
//    messages an update). A first command waits for one of theirs at most. The ceiling of
//    connections bounds the crowd; a tool that has spoken is not a newcomer.
//
// The scale. Messages are laid end to end on one scale, counted in parts of an update (UPDATE parts
// make one). A message taken is charged what it cost as a share of what an update may take: its
// cost over the update's cost budget, but at least one message's share of the update's count of
// messages, and at most one whole update. An update runs out of messages as well as of cost, so a
// cheap message is not free: 64 small messages weigh as much as one message that fills an update.
//  - A peer stands where its last message ended (Standing::served_to); the scale stands where the
//    last message taken started (Scale::at).
//  - A peer's next message starts where it stands, or where the scale stood when the message was
//    first offered, when that is later: a peer that waited with nothing to send builds no credit,
//    and one that just sent a costly message is at most one update ahead of the scale (no debt
//    beyond an update's worth). The start stays while the message waits: a message waiting among
//    others that are taken is not pushed on with the scale.
//  - The turns alternate: one takes the message expected to end first (its start plus its
//    estimate), the next the message that starts first (ties: the peer served longest ago, so the
//    newcomers' line, which moves on level with a busy peer as its later cheap messages are taken
//    by end, still gets its turns by start).
//    Taken by end alone, a costly message waits for an update's worth of every cheap peer's
//    messages, however rarely its peer sends; taken by start alone, a cheap message waits for one
//    message of each costly peer. Alternating, each waits for about one of the other kind. The
//    estimate is the message's own bytes at ASSUMED_COST_PER_BYTE, taken as a charge: it looks at
//    nothing the peer sent before, so cheap messages sent first lower nothing. Once taken, the
//    message is charged what it really cost, and that decides where its peer's next one starts.
//  - Newcomers queue as one peer. The newcomers' line (Scale::newcomers_to) grows by the charge of
//    every first message of a peer never served, laid end to end as one peer's messages. A
//    newcomer's message starts where the scale stood when it was first offered, or where the line
//    ends less the part of an update a message's least charge leaves, when that is later, and
//    while it waits moves on with the line (not with the scale). So peers that connect, send and
//    close again and again are served as one peer sending those messages back to back, with one
//    update's worth of credit at most: they gain nothing by coming back, the scale moves as their
//    messages are taken, and a peer waiting beside them is taken within a turn or two, however
//    many of them come. Newcomers waiting in the line start level: in a turn by end the one
//    expected to end first goes (a new tool's small first message is not held by another
//    newcomer's costly one); of those level in both, and in a turn by start, the first by the
//    newcomers' rank, which is the order they connected in (connected()) for two turns, those
//    still connected before those that have gone (disconnected()), and the order their messages
//    came in for the next two. So a newcomer waits for about one newcomer of each kind in turn: a
//    stream of peers that connect, send and close after it does not hold it, nor a backlog of
//    theirs, nor connections opened before it and used after it, nor a backlog of peers that
//    connected before it, sent and went (nobody waits for their answers; what they sent is still
//    taken, in the order it came, in the other two turns). Newcomers still connected that
//    connected and sent before it go before it in every turn but those by end: it waits for them
//    at the line's share, as one peer's backlog (see the promise). Peers that all come at once and send costly messages at once are
//    taken one after the other at first, as one peer's.
//  - A refused message is taken as any other, and charged what its reading cost but at least its
//    estimate, the charge it was ranked by (refused): its reading stopped at the refusal, so what
//    was measured may be a small part of what the server spent on it. A peer whose messages are
//    refused gains nothing over one whose messages of the same size are read. For that charge to
//    be fair the server's refusal must cost it no more than such a reading: its parser returns
//    from where it found the fault instead of unwinding every level of a deep text.
//  - Ties go to the peer served longest ago (a peer never served first), then to the newcomers'
//    rank, then to the message waiting longest.
//  - A message the update's rest cannot take (the server stopped its reading there) is not taken:
//    the update ends, and the next update's first choice is made anew in the same turn, the
//    message keeping its start. So a deferred costly message goes first in the next update when it
//    is still first in its turn, a command that came meanwhile goes first when the deferred one was
//    chosen by end, and no turn is lost to an update that takes one costly message and cannot take
//    the next (a turn spent on such a message made the turns by start vanish, and a costly
//    newcomer waited for every slightly cheaper one that kept coming).
//
// What follows, for peers that keep messages waiting:
//  - Between two messages of one peer, every other peer is charged at most about two updates'
//    worth (one to reach where the first ended, one more for the estimate that ranks it): a peer
//    whose messages each fill an update is served once in every few of the updates that cheap peers
//    fill, never after all of their messages. A peer that asks for no more than its share (a
//    message that fills an update every few updates, beside cheap peers sending back to back)
//    starts where the scale stands, so its message is taken within a turn by start or two: in the
//    update it comes or the next.
//  - A cheap message waits for at most one message of each costly peer in the turns by start, and
//    for none in the turns by end: theirs are expected to end an update after they start, its own
//    a small share after it starts. So it waits for one costly message at most.
//  - A peer that sends cheap messages and then costly ones is charged every one in full: it gets no
//    more of the updates than a peer that sent only costly ones.
//
// Plain counts and comparisons: no clock, no allocation, no lock (the server's lock guards it).

#include <cstdint>

namespace peer_order {

// Parts of the scale one update is worth.
constexpr uint64_t UPDATE = 1ull << 20;
// What a message's text is taken to cost for each of its bytes until it is read: a list of small
// objects takes some 150 bytes of tree a byte of text, a command some 50, a plain text 2.
constexpr uint64_t ASSUMED_COST_PER_BYTE = 64;

// What one update of the server may take: `cost` (the unit of what the server counts a message to
// cost, bytes of tree here) and a number of messages.
struct UpdateBudget
{
	uint64_t cost;
	uint32_t messages;
};

// A peer's place on the scale.
struct Standing
{
	// Where its last message ended.
	uint64_t served_to = 0;
	// The server's count of messages taken when its last one was (0: none yet).
	uint64_t last_turn = 0;
	// Where its waiting message starts, fixed in the choice `offered_in` (0: not offered since its
	// last was taken; a newcomer's moves on with the newcomers' line); a peer not offered in a
	// choice had nothing waiting, and its next start is fixed anew.
	uint64_t start = 0;
	uint64_t offered_in = 0;
	// The choice its waiting message was first offered in (0: not offered since its last was taken).
	uint64_t waits_since = 0;
	// Where it stands in the order peers connected in (connected(); 0: not told).
	uint64_t connection = 0;
	// Its connection ended (disconnected()); what it sent is still taken.
	bool gone = false;
};

// The server's scale.
struct Scale
{
	explicit Scale(UpdateBudget b) : budget(b) {}
	UpdateBudget budget;
	// Where the last message taken started (the latest such start).
	uint64_t at = 0;
	// Where the newcomers' line ends: their first messages, laid end to end as one peer's.
	uint64_t newcomers_to = 0;
	// Messages taken, and choices made.
	uint64_t turns = 0;
	uint64_t choices = 0;
	// Whether the next turn is taken by start (see takes_by_start).
	bool start_turn = false;
};

// What a message that cost `cost` is charged: cost over budget.cost, at least a message's share of
// budget.messages, at most UPDATE.
uint64_t charge(const UpdateBudget &budget, uint64_t cost);
// What a message of `bytes` bytes is expected to be charged before it is read.
uint64_t estimate(const UpdateBudget &budget, uint64_t bytes);
// Where the peer's next message would start if it were offered now for the first time (a newcomer's
// also follows the newcomers' line, see candidate).
uint64_t start_of(const Scale &scale, const Standing &peer);

// The peer connected as the server's `order`-th connection (a number that grows with the order
// peers connect in). A peer the server does not tell is taken to have connected first.
void connected(Standing &peer, uint64_t order);
// The peer's connection ended: its messages still wait their turn, but a newcomer's goes after
// those of newcomers still connected in the turns by connection order.
void disconnected(Standing &peer);
// The peer's message that started at `start` was read and cost `cost`.
void taken(Scale &scale, Standing &peer, uint64_t start, uint64_t cost);
// The peer's message of `bytes` bytes that started at `start` was refused, after its reading cost
// `cost`: it is taken, charged at least its estimate.
void refused(Scale &scale, Standing &peer, uint64_t start, uint64_t cost, uint64_t bytes);

// A candidate as the order compares them.
struct Candidate
{
	uint64_t start;
	uint64_t end;
	uint64_t last_turn;
	// A newcomer's rank in the line (see the header's comment); for other peers it decides nothing.
	uint64_t rank;
	uint64_t waits_since;
};
// The peer offered in the scale's current choice: its start is fixed unless it was offered in the
// choice before (a newcomer's follows the newcomers' line).
Candidate candidate(const Scale &scale, Standing &peer, uint64_t bytes);
// True when `a` goes before `b` in a turn taken by end: the one expected to end first.
bool goes_before(const Candidate &a, const Candidate &b);
// True when `a` goes before `b` in a turn taken by start: the one that starts first (of newcomers
// starting level, the first by rank; of others, the one served longest ago).
bool starts_before(const Candidate &a, const Candidate &b);
// Whether the scale's next turn is taken by start (every other turn).
bool takes_by_start(const Scale &scale);

// The choice among the peers offered: offer each peer that has a whole message waiting (of `bytes`
// bytes), in any order; the one to take is then peer(), its message starting at start(). Make one
// choice for every message taken (or refused, or left for the next update), offering every peer
// with a message waiting each time.
template <class Peer> class Choice
{
public:
	explicit Choice(Scale &scale) : _scale(scale), _by_start_turn(takes_by_start(scale)) { ++scale.choices; }

	void offer(Peer peer, Standing &standing, uint64_t bytes)
	{
		const Candidate c = candidate(_scale, standing, bytes);
		const bool first = !_found;
		_found = true;
		if (first || goes_before(c, _by_end)) {
			_by_end = c;
			_peer_by_end = peer;
		}
		if (first || starts_before(c, _by_start)) {
			_by_start = c;
			_peer_by_start = peer;
		}
	}

	bool found() const { return _found; }
	Peer peer() const { return _by_start_turn ? _peer_by_start : _peer_by_end; }
	uint64_t start() const { return _by_start_turn ? _by_start.start : _by_end.start; }

private:
	Scale &_scale;
	const bool _by_start_turn;
	bool _found = false;
	Candidate _by_end = {};
	Candidate _by_start = {};
	Peer _peer_by_end = {};
	Peer _peer_by_start = {};
};

} // namespace peer_order
