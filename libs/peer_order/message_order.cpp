#include "peer_order/message_order.h"

namespace peer_order {

namespace {

// cost over what an update may cost, in parts of an update, at most one update.
uint64_t share(const UpdateBudget &budget, uint64_t cost)
{
	if (budget.cost == 0 || cost >= budget.cost)
		return UPDATE;
	// cost < budget.cost, so the product stays far below 2^64 for any budget under 2^40.
	return (cost * UPDATE + budget.cost - 1) / budget.cost;
}

uint64_t least_charge(const UpdateBudget &budget)
{
	return budget.messages == 0 ? UPDATE : (UPDATE + budget.messages - 1) / budget.messages;
}

} // namespace

uint64_t charge(const UpdateBudget &budget, uint64_t cost)
{
	const uint64_t c = share(budget, cost);
	const uint64_t least = least_charge(budget);
	return c < least ? least : c;
}

namespace {

// Past what an update may cost the product saturates: the charge is a whole update anyway.
uint64_t assumed_cost(const UpdateBudget &budget, uint64_t bytes)
{
	return bytes >= budget.cost ? budget.cost : bytes * ASSUMED_COST_PER_BYTE;
}

} // namespace

uint64_t estimate(const UpdateBudget &budget, uint64_t bytes)
{
	return charge(budget, assumed_cost(budget, bytes));
}

namespace {

bool newcomer(const Standing &peer) { return peer.last_turn == 0; }

} // namespace

uint64_t start_of(const Scale &scale, const Standing &peer)
{
	return peer.served_to > scale.at ? peer.served_to : scale.at;
}

void taken(Scale &scale, Standing &peer, uint64_t start, uint64_t cost)
{
	// The newcomers' line grows by each one's charge, from where it ends or from this start.
	if (newcomer(peer))
		scale.newcomers_to =
			(scale.newcomers_to > start ? scale.newcomers_to : start) + charge(scale.budget, cost);
	peer.served_to = start + charge(scale.budget, cost);
	peer.last_turn = ++scale.turns;
	scale.start_turn = !scale.start_turn;
	peer.offered_in = 0;
	peer.waits_since = 0;
	if (start > scale.at)
		scale.at = start;
}

void refused(Scale &scale, Standing &peer, uint64_t start, uint64_t cost, uint64_t bytes)
{
	// Its reading stopped where the refusal was found: what it measured is part of what it cost.
	const uint64_t assumed = assumed_cost(scale.budget, bytes);
	taken(scale, peer, start, cost > assumed ? cost : assumed);
}

void connected(Standing &peer, uint64_t order) { peer.connection = order; }

void disconnected(Standing &peer) { peer.gone = true; }

namespace {

// The order it connected in, peers gone after all those still connected.
uint64_t connection_rank(const Standing &peer)
{
	const uint64_t gone = 1ull << 63;
	return peer.gone ? gone | peer.connection : peer.connection;
}

} // namespace

Candidate candidate(const Scale &scale, Standing &peer, uint64_t bytes)
{
	const bool waited = peer.offered_in != 0 && peer.offered_in + 1 == scale.choices;
	if (!waited) {
		peer.start = newcomer(peer) ? scale.at : start_of(scale, peer);
		peer.waits_since = scale.choices;
	}
	peer.offered_in = scale.choices;
	const uint64_t expected = estimate(scale.budget, bytes);
	// A newcomer waits in the newcomers' line, which moves on as they are taken: it starts no
	// earlier than where the line ends, less the part of an update the least message does not
	// take. So newcomers that come and go are one peer, with an update's worth of credit at most;
	// waiting newcomers start level, whatever each costs, and the turns by start take them by rank
	// (a costly one is not passed for ever by cheap ones that keep coming).
	if (newcomer(peer)) {
		const uint64_t slack = UPDATE - least_charge(scale.budget);
		const uint64_t line = scale.newcomers_to > slack ? scale.newcomers_to - slack : 0;
		if (line > peer.start)
			peer.start = line;
	}
	// Level newcomers go by the order they connected (those gone after those still there) and by
	// the order their messages came, two turns each: neither connections opened early and used late
	// nor a backlog sent early holds one for long. (Only newcomers reach this key: every other
	// peer's last turn is its own.)
	const uint64_t rank = scale.turns / 2 % 2 == 0 ? connection_rank(peer) : peer.waits_since;
	return Candidate{peer.start, peer.start + expected, peer.last_turn, rank, peer.waits_since};
}

bool goes_before(const Candidate &a, const Candidate &b)
{
	if (a.end != b.end)
		return a.end < b.end;
	if (a.last_turn != b.last_turn)
		return a.last_turn < b.last_turn;
	if (a.rank != b.rank)
		return a.rank < b.rank;
	return a.waits_since < b.waits_since;
}

bool starts_before(const Candidate &a, const Candidate &b)
{
	if (a.start != b.start)
		return a.start < b.start;
	// Newcomers level in the line: the first by rank, as one peer's oldest message.
	if (a.last_turn == 0 && b.last_turn == 0 && a.rank != b.rank)
		return a.rank < b.rank;
	if (a.last_turn != b.last_turn)
		return a.last_turn < b.last_turn;
	return goes_before(a, b);
}

bool takes_by_start(const Scale &scale) { return scale.start_turn; }

} // namespace peer_order
