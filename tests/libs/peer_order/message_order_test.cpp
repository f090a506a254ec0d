// The order of the peers' messages, on a server simulated in updates: each update takes messages
// in the order's choice until it has taken its count of messages or spent its cost (a message that
// does not fit what is left ends the update and waits, as the servers' cut readings do).

#include "peer_order/message_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace {

using peer_order::Standing;
using peer_order::UPDATE;
using peer_order::UpdateBudget;

constexpr uint64_t MIB = 1u << 20;
const UpdateBudget BUDGET = {17 * MIB, 64};

struct Message
{
	uint64_t bytes;
	uint64_t cost;
	// Refused after its reading cost `cost`.
	bool refused = false;
};
// A command of 64 bytes, and a list of ids just under what an update may parse.
const Message CHEAP = {64, 1500};
const Message COSTLY = {350000, 16 * MIB};

struct Peer
{
	std::deque<Message> waiting;
	Standing standing;
	// Messages this peer had taken.
	uint32_t served = 0;
	// It closes once each message is taken and connects again with the next: a newcomer each time.
	bool reconnects = false;
};

struct Server
{
	explicit Server(size_t count) : scale(BUDGET)
	{
		for (size_t i = 0; i < count; ++i)
			connect();
	}

	// A peer connects: the server's next connection. Its index.
	size_t connect()
	{
		peers.emplace_back();
		peer_order::connected(peers.back().standing, ++connections);
		return peers.size() - 1;
	}

	// One update; the peers whose messages it took, in order.
	std::vector<size_t> update()
	{
		std::vector<size_t> order;
		for (const Taken &t : update_messages())
			order.push_back(t.peer);
		return order;
	}

	struct Taken
	{
		size_t peer;
		Message message;
	};
	std::vector<Taken> update_messages()
	{
		std::vector<Taken> order;
		uint64_t spent = 0;
		for (uint32_t n = 0; n < scale.budget.messages && spent < scale.budget.cost; ++n) {
			peer_order::Choice<size_t> choice(scale);
			for (size_t i = 0; i < peers.size(); ++i) {
				if (!peers[i].waiting.empty())
					choice.offer(i, peers[i].standing, peers[i].waiting.front().bytes);
			}
			if (!choice.found())
				break;
			Peer &p = peers[choice.peer()];
			const Message m = p.waiting.front();
			if (spent > 0 && spent + m.cost > scale.budget.cost)
				break;
			spent += m.cost;
			if (m.refused)
				peer_order::refused(scale, p.standing, choice.start(), m.cost, m.bytes);
			else
				peer_order::taken(scale, p.standing, choice.start(), m.cost);
			if (p.reconnects) {
				p.standing = Standing();
				peer_order::connected(p.standing, ++connections);
			}
			p.waiting.pop_front();
			++p.served;
			order.push_back({choice.peer(), m});
		}
		return order;
	}

	// Runs updates until `done` holds (at most `most` of them); every message taken, in order.
	template <class Done> std::vector<size_t> run(Done done, int most = 100000)
	{
		std::vector<size_t> all;
		for (int u = 0; u < most && !done(); ++u) {
			const std::vector<size_t> taken = update();
			all.insert(all.end(), taken.begin(), taken.end());
			if (taken.empty())
				break;
		}
		return all;
	}

	void send(size_t peer, const Message &m, size_t count = 1)
	{
		for (size_t i = 0; i < count; ++i)
			peers[peer].waiting.push_back(m);
	}

	peer_order::Scale scale;
	std::vector<Peer> peers;
	uint64_t connections = 0;
};

TEST(MessageOrder, a_message_is_charged_its_share_of_an_update_at_least_a_messages_at_most_one)
{
	struct Case
	{
		uint64_t cost;
		uint64_t charge;
	};
	const Case cases[] = {
		{0, UPDATE / 64},
		{1500, UPDATE / 64},
		// A 64th of the cost is a 64th of the count.
		{17 * MIB / 64, UPDATE / 64},
		{17 * MIB / 2, UPDATE / 2},
		{17 * MIB, UPDATE},
		// A refused message past the budget is no more than an update.
		{40 * MIB, UPDATE},
	};
	for (const Case &c : cases)
		EXPECT_EQ(peer_order::charge(BUDGET, c.cost), c.charge) << c.cost;
	// Before it is read, a message is taken to cost ASSUMED_COST_PER_BYTE a byte.
	EXPECT_EQ(peer_order::estimate(BUDGET, 64), UPDATE / 64);
	EXPECT_EQ(peer_order::estimate(BUDGET, 17 * MIB / 128), UPDATE / 2);
	EXPECT_EQ(peer_order::estimate(BUDGET, COSTLY.bytes), UPDATE);
	EXPECT_EQ(peer_order::estimate(BUDGET, ~uint64_t(0)), UPDATE);
}

// A message refused early in its reading (a nesting too deep at its start) measured little of what it
// cost: it is charged at least its estimate, so a peer whose messages are refused is served no more
// often than one whose messages of the same size are read.
TEST(MessageOrder, a_refused_message_is_charged_at_least_what_it_was_expected_to_cost)
{
	struct Case
	{
		uint64_t bytes;
		uint64_t cost;
		uint64_t charge;
	};
	const Case cases[] = {
		// Its estimate, where its reading measured less.
		{17 * MIB / 128, 0, UPDATE / 2},
		{17 * MIB / 128, 1500, UPDATE / 2},
		// What its reading measured, where that is more.
		{17 * MIB / 128, 17 * MIB / 4 * 3, UPDATE / 4 * 3},
		// At least a message's share, at most an update.
		{64, 0, UPDATE / 64},
		{~uint64_t(0), 0, UPDATE},
	};
	for (const Case &c : cases) {
		peer_order::Scale scale(BUDGET);
		Standing peer;
		peer_order::refused(scale, peer, 1000, c.cost, c.bytes);
		EXPECT_EQ(peer.served_to, 1000 + c.charge) << c.bytes << " bytes, cost " << c.cost;
		EXPECT_EQ(peer.last_turn, 1u);
	}

	// A quarter of an update each, read or refused at once.
	const Message read = {17 * MIB / 256, 17 * MIB / 4};
	const Message refused = {read.bytes, 2000, true};
	Server server(2);
	server.send(0, read, 1000);
	server.send(1, refused, 1000);
	for (int u = 0; u < 20; ++u)
		server.update();
	EXPECT_GE(server.peers[0].served, 40u);
	EXPECT_LE(server.peers[1].served, server.peers[0].served + 2);
}

// A costly peer beside peers sending cheap messages back to back: its messages are taken among
// theirs, after at most about two updates' worth of each of theirs (64 cheap messages make one),
// never after all of them. Charged by bytes alone, 64 bytes against 16 MiB, it waited for all.
TEST(MessageOrder, a_costly_peer_is_served_among_peers_sending_cheap_messages_back_to_back)
{
	for (size_t cheap_peers : {size_t(1), size_t(30)}) {
		Server server(cheap_peers + 1);
		const size_t costly = cheap_peers;
		for (size_t i = 0; i < cheap_peers; ++i)
			server.send(i, CHEAP, 20000);
		// The cheap peers have been at it a while when the costly one comes.
		server.run([&] { return server.peers[0].served >= 1000; });
		server.send(costly, COSTLY, 5);
		uint64_t cheap_since = 0, most_between = 0;
		const std::vector<size_t> order = server.run([&] { return server.peers[costly].waiting.empty(); });
		for (size_t peer : order) {
			if (peer != costly) {
				++cheap_since;
				continue;
			}
			most_between = std::max(most_between, cheap_since);
			cheap_since = 0;
		}
		EXPECT_EQ(server.peers[costly].served, 5u) << cheap_peers;
		EXPECT_LE(most_between, cheap_peers * 2 * 65) << cheap_peers;
		for (size_t i = 0; i < cheap_peers; ++i)
			EXPECT_FALSE(server.peers[i].waiting.empty()) << "the cheap peers still had messages waiting";
	}
}

// A tool that sends a costly message every half second (30 updates) beside peers sending cheap
// messages back to back, as a host at 60 updates a second serves them: the tool asks for no more
// than its share, so each of its messages is taken in the update it comes or the next, not after
// the cheap peers' messages of an update's worth each (ranked by where it would end, it waited for
// some 30 updates).
TEST(MessageOrder, a_costly_tool_within_its_share_is_served_in_the_update_it_sends)
{
	for (size_t cheap_peers : {size_t(1), size_t(30)}) {
		Server server(cheap_peers + 1);
		const size_t tool = cheap_peers;
		for (size_t i = 0; i < cheap_peers; ++i)
			server.send(i, CHEAP, 100000);
		server.run([&] { return server.peers[0].served >= 500; });
		int most_updates = 0;
		for (int message = 0; message < 40; ++message) {
			server.send(tool, COSTLY);
			int updates = 0;
			while (!server.peers[tool].waiting.empty()) {
				server.update();
				++updates;
			}
			most_updates = std::max(most_updates, updates);
			server.run([] { return false; }, 30 - updates);
		}
		EXPECT_EQ(server.peers[tool].served, 40u);
		EXPECT_LE(most_updates, 2) << cheap_peers;
	}
}

// A tool's command beside sixteen peers that keep costly messages waiting: it is taken before their
// next ones (a costly message the update's rest could not take, chosen before the command came,
// may go first).
TEST(MessageOrder, a_cheap_message_goes_before_the_costly_ones_that_wait)
{
	Server server(17);
	const size_t tool = 16;
	for (size_t i = 0; i < 16; ++i)
		server.send(i, COSTLY, 40);
	uint64_t most_before = 0;
	for (int ping = 0; ping < 50; ++ping) {
		server.run([] { return false; }, 3);
		server.send(tool, CHEAP);
		uint64_t costly_before = 0;
		bool answered = false;
		while (!answered) {
			for (size_t peer : server.update()) {
				if (peer == tool)
					answered = true;
				else if (!answered)
					++costly_before;
			}
		}
		most_before = std::max(most_before, costly_before);
	}
	EXPECT_LE(most_before, 1u);
	for (size_t i = 0; i < 16; ++i)
		EXPECT_FALSE(server.peers[i].waiting.empty());
}

// Two peers keep costly messages waiting; one of them sends a burst of cheap messages before each
// costly one, as if to make its next look cheap. Every message is charged what it cost: the burst
// buys no more costly messages than the honest peer gets, and its costly ones go in turn.
TEST(MessageOrder, a_peer_that_sends_cheap_messages_before_costly_ones_gains_nothing)
{
	Server server(3);
	const size_t honest = 0, gamer = 1, tool = 2;
	for (int i = 0; i < 60; ++i) {
		server.send(honest, COSTLY);
		server.send(gamer, CHEAP, 64);
		server.send(gamer, COSTLY);
	}
	uint32_t gamer_costly = 0, honest_costly = 0;
	int32_t most_ahead = 0;
	uint64_t most_before_ping = 0;
	for (int u = 0; u < 60; ++u) {
		// A tool pings now and then: the gamer's costly messages delay it no more than the honest's.
		if (u % 5 == 0)
			server.send(tool, CHEAP);
		uint64_t before_ping = 0;
		for (const Server::Taken &t : server.update_messages()) {
			if (t.peer == tool) {
				most_before_ping = std::max(most_before_ping, before_ping);
				before_ping = 0;
				continue;
			}
			const bool costly = t.message.cost == COSTLY.cost;
			before_ping += costly && !server.peers[tool].waiting.empty();
			gamer_costly += costly && t.peer == gamer;
			honest_costly += costly && t.peer == honest;
			most_ahead = std::max(most_ahead, int32_t(gamer_costly) - int32_t(honest_costly));
		}
	}
	EXPECT_GT(honest_costly, 10u);
	EXPECT_LE(gamer_costly, honest_costly);
	EXPECT_LE(most_ahead, 1) << "the gamer's costly messages never run ahead of the honest peer's";
	EXPECT_LE(most_before_ping, 1u);
}

// A peer that waited with nothing to send starts where the scale stands: it takes its turn among
// the others, not a burst of turns for the time it was away.
TEST(MessageOrder, an_idle_peer_builds_no_credit)
{
	Server server(3);
	server.send(0, CHEAP, 5000);
	server.send(1, CHEAP, 5000);
	server.run([&] { return server.peers[0].served >= 2000; });
	EXPECT_EQ(peer_order::start_of(server.scale, server.peers[2].standing), server.scale.at);
	server.send(2, CHEAP, 5000);
	const uint32_t before[] = {server.peers[0].served, server.peers[1].served};
	server.run([&] { return server.peers[2].served >= 300; });
	// Three peers alike take turns: each had a third of what was taken since.
	const double third = double(server.peers[2].served);
	EXPECT_NEAR(double(server.peers[0].served - before[0]), third, 1.0);
	EXPECT_NEAR(double(server.peers[1].served - before[1]), third, 1.0);
}

// However much a peer's messages cost, it stands at most one update ahead of the scale.
TEST(MessageOrder, a_peers_debt_is_at_most_an_update)
{
	Server server(4);
	server.send(0, COSTLY, 30);
	server.send(1, {4000, 40 * MIB}, 30);
	server.send(2, CHEAP, 3000);
	server.send(3, {100000, 3 * MIB}, 300);
	for (int u = 0; u < 200; ++u) {
		server.update();
		for (const Peer &p : server.peers)
			EXPECT_LE(p.standing.served_to, server.scale.at + UPDATE);
	}
}

// Updates through `update` until the peer has one more message taken; how many that took (`most`:
// it was not taken).
template <class Update>
int updates_until_served(const Server &server, size_t peer, Update update, int most = 1000)
{
	const uint32_t served = server.peers[peer].served;
	int updates = 0;
	while (server.peers[peer].served == served && updates < most) {
		update();
		++updates;
	}
	return updates;
}

// Peers that connect, send a costly message, close and connect again, beside a tool sending a
// costly message every half second (30 updates): each of the tool's messages is taken in the
// update it comes or the next, however many of them come. Each of their messages started where
// the scale stood and the scale did not move as they were taken: the tool, an update ahead,
// waited for as long as they kept coming.
TEST(MessageOrder, a_costly_tool_is_served_in_the_update_it_sends_beside_reconnecting_peers)
{
	// A list of 10,700 ids: about an update's cost, as the tool's.
	const Message list = {128000, 15 * MIB};
	for (size_t reconnecting : {size_t(4), size_t(30)}) {
		Server server(reconnecting + 1);
		const size_t tool = reconnecting;
		for (size_t i = 0; i < reconnecting; ++i) {
			server.peers[i].reconnects = true;
			server.send(i, list, 100000);
		}
		// The tool says hello first, as it connects.
		server.send(tool, CHEAP);
		server.run([] { return false; }, 100);
		ASSERT_EQ(server.peers[tool].served, 1u);
		int most_updates = 0;
		for (int message = 0; message < 40; ++message) {
			server.send(tool, list);
			int updates = 0;
			while (!server.peers[tool].waiting.empty() && updates < 1000) {
				server.update();
				++updates;
			}
			most_updates = std::max(most_updates, updates);
			server.run([] { return false; }, 30 - std::min(updates, 30));
		}
		EXPECT_EQ(server.peers[tool].served, 41u) << reconnecting;
		EXPECT_LE(most_updates, 2) << reconnecting;
	}
}

// A newcomer whose first message is costly, beside peers sending cheap messages (back to back, or
// a few an update each, so that they are now and then caught up): its message keeps its start while
// theirs are taken, and the scale passes it within an update or two. Pushed on with the scale, it
// would start level with a cheap peer in nearly every choice and hardly ever come first.
TEST(MessageOrder, a_newcomers_costly_first_message_is_served_beside_cheap_peers)
{
	for (size_t each : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
		Server server(31);
		const size_t newcomer = 30;
		for (size_t i = 0; i < 30; ++i)
			server.send(i, CHEAP, each == 0 ? 100000 : 1);
		const auto update = [&] {
			for (size_t i = 0; i < 30; ++i)
				server.send(i, CHEAP, each);
			server.update();
		};
		for (int u = 0; u < 20; ++u)
			update();
		server.send(newcomer, COSTLY);
		EXPECT_LE(updates_until_served(server, newcomer, update), 2) << each;
	}
}

// A tool that connected, then sends a costly list as its first message, beside peers that keep
// connecting, each sending one message and closing, faster than the server takes them (a backlog of
// them waits, and grows): the tool is taken within an update or two, whatever they send. Taken in
// the order their messages came, it waited for the whole backlog that came before it; beside cheap
// ones, which start earlier by their estimate, it was never taken; beside lists a byte shorter
// than its own, each update taking one and leaving the next, it was never taken while a message
// left for the next update spent a turn (every turn that took one was then by end).
TEST(MessageOrder, a_tools_costly_first_message_is_served_beside_a_stream_of_newcomers)
{
	const Message list = {128000, 15 * MIB};
	struct Case
	{
		const char *name;
		Message sent;
		int each_update;
	};
	const Message shorter = {list.bytes - 1, list.cost};
	for (const Case &c : {Case{"lists", list, 4}, Case{"cheap messages", CHEAP, 100},
			 Case{"lists a byte shorter", shorter, 4}}) {
		Server server(0);
		const size_t tool = server.connect();
		const auto update = [&] {
			for (int i = 0; i < c.each_update; ++i)
				server.send(server.connect(), c.sent);
			server.update();
		};
		for (int u = 0; u < 60; ++u)
			update();
		server.send(tool, list);
		EXPECT_LE(updates_until_served(server, tool, update), 2) << c.name;
	}
}

// Peers that connected before a tool, each sent a list and closed, wait in the newcomers' line
// beside 30 peers sending cheap messages back to back: the tool's first list is taken within a few
// updates. By connection order and arrival alone it waited for every one of them, the line's turn
// coming once in some 26 updates (770 and 13,218 updates for 30 and 500 of them).
TEST(MessageOrder, a_tools_first_list_goes_before_the_lists_of_peers_that_have_gone)
{
	const Message list = {128000, 15 * MIB};
	for (size_t gone : {size_t(1), size_t(30), size_t(500)}) {
		Server server(30);
		const auto update = [&] {
			for (size_t i = 0; i < 30; ++i)
				server.send(i, CHEAP, 64 - server.peers[i].waiting.size());
			server.update();
		};
		for (int u = 0; u < 10; ++u)
			update();
		for (size_t k = 0; k < gone; ++k) {
			const size_t peer = server.connect();
			server.send(peer, list);
			peer_order::disconnected(server.peers[peer].standing);
		}
		const size_t tool = server.connect();
		server.send(tool, list);
		EXPECT_LE(updates_until_served(server, tool, update, 100000), 2) << gone;
		// What they sent is still taken.
		server.run([&] { return false; }, 100000);
		for (size_t k = 30; k < 30 + gone; ++k)
			EXPECT_EQ(server.peers[k].served, 1u) << gone;
	}
}

// A hostile peer opens connections before a tool connects and, once the tool's first list waits,
// sends a list on each: the tool is taken within a few updates, not after all of them (taken by the
// order they connected alone, it waited for the whole pool).
TEST(MessageOrder, a_tools_first_list_is_not_held_by_connections_opened_before_it_and_used_after)
{
	const Message list = {128000, 15 * MIB};
	for (size_t pool : {size_t(10), size_t(200)}) {
		Server server(pool + 3);
		const size_t tool = server.connect();
		server.send(tool, list);
		// Lists of three of them first, so that the tool's waits past its first update.
		for (size_t i = 0; i < 3; ++i)
			server.send(i, list);
		server.update();
		for (size_t i = 3; i < pool + 3; ++i)
			server.send(i, list);
		EXPECT_LE(1 + updates_until_served(server, tool, [&] { server.update(); }), 6) << pool;
	}
}

// A crowd of newcomers, each with one message waiting (connections made all at once, or a peer's
// many connections): they are taken as one peer's messages, one after the other, with an update's
// worth of credit at most (64 cheap messages, two costly ones charged less than an update), and a peer that stays is served among
// them as beside any one peer, not after all of them. Each newcomer's message starts no earlier
// than the scale when it came, and past that credit the scale moves with each one taken.
TEST(MessageOrder, a_crowd_of_newcomers_waits_as_one_peer)
{
	for (const Message &m : {CHEAP, COSTLY}) {
		Server server(1);
		const size_t stayer = 0;
		server.send(stayer, m, 100000);
		server.run([&] { return server.peers[stayer].served >= 100; });
		for (int crowd = 0; crowd < 200; ++crowd)
			server.send(server.connect(), m);
		// Newcomers start level until the line has moved an update less a message's least charge.
		const uint64_t credit =
			1 + (UPDATE - peer_order::charge(BUDGET, 0)) / peer_order::charge(BUDGET, m.cost);
		uint64_t stayer_served = 0, newcomers_served = 0, previous_start = server.scale.at;
		while (newcomers_served < 200) {
			peer_order::Choice<size_t> choice(server.scale);
			for (size_t i = 0; i < server.peers.size(); ++i) {
				if (!server.peers[i].waiting.empty())
					choice.offer(i, server.peers[i].standing, server.peers[i].waiting.front().bytes);
			}
			ASSERT_TRUE(choice.found());
			Peer &p = server.peers[choice.peer()];
			if (choice.peer() != stayer) {
				EXPECT_GE(choice.start(), previous_start)
					<< "a newcomer starts no earlier than the scale when it came, nor than the one before";
				if (newcomers_served >= credit) {
					EXPECT_GT(choice.start(), previous_start) << "the scale moves as newcomers are taken";
				}
				previous_start = choice.start();
				++newcomers_served;
			} else {
				++stayer_served;
			}
			peer_order::taken(server.scale, p.standing, choice.start(), p.waiting.front().cost);
			p.waiting.pop_front();
		}
		// Two peers alike take turns: the stayer had about as many as the crowd together, less the
		// credit.
		EXPECT_GE(double(stayer_served), double(newcomers_served - credit) - 2.0) << m.cost;
		EXPECT_LE(stayer_served, newcomers_served + 2) << m.cost;
	}
}

// A peer that closes after each message and connects again gets no more than a peer that stays and
// sends the same messages back to back; reconnecting peers together get one peer's share, and the
// one update's worth of credit any newcomer may have (64 cheap messages, no costly one).
TEST(MessageOrder, a_reconnecting_peer_gains_nothing_by_coming_back)
{
	for (const Message &m : {CHEAP, COSTLY}) {
		Server server(4);
		const size_t stayer = 0;
		server.send(stayer, m, 100000);
		for (size_t i = 1; i < 4; ++i) {
			server.peers[i].reconnects = true;
			server.send(i, m, 100000);
		}
		server.run([] { return false; }, 300);
		const uint32_t stayer_served = server.peers[stayer].served;
		uint32_t reconnecting_served = 0;
		for (size_t i = 1; i < 4; ++i)
			reconnecting_served += server.peers[i].served;
		const uint32_t credit = uint32_t(UPDATE / peer_order::estimate(BUDGET, m.bytes));
		EXPECT_GT(stayer_served, 100u) << m.cost;
		EXPECT_LE(reconnecting_served, stayer_served + credit) << m.cost;
	}
}

// Peers alike take turns, the one served longest ago first.
TEST(MessageOrder, ties_go_round)
{
	Server server(4);
	// Newcomers come in as one peer: once each is served, they take turns.
	for (size_t i = 0; i < 4; ++i)
		server.send(i, CHEAP);
	ASSERT_EQ(server.update(), (std::vector<size_t>{0, 1, 2, 3}));
	for (size_t i = 0; i < 4; ++i)
		server.send(i, CHEAP, 100);
	const std::vector<size_t> first = server.update();
	ASSERT_EQ(first.size(), 64u);
	for (size_t k = 0; k < first.size(); ++k)
		EXPECT_EQ(first[k], k % 4) << k;
}

// A message the update's rest cannot take waits, keeping its start, and the next update chooses
// anew in the same turn: chosen by start, it goes first in the next update, and the command that
// came meanwhile goes next; chosen by end, the command goes first. Either way the command waits for
// no costly message chosen after it came.
TEST(MessageOrder, a_message_an_update_cannot_take_waits_in_its_turn)
{
	for (const bool by_start : {false, true}) {
		Server server(3);
		const size_t tool = 2;
		server.send(0, {500000, 12 * MIB});
		server.send(1, {400000, 12 * MIB});
		server.scale.start_turn = by_start;
		const std::vector<size_t> first = server.update();
		ASSERT_EQ(first.size(), 1u) << by_start;
		const size_t waiting = 1 - first[0];
		EXPECT_EQ(server.peers[waiting].standing.served_to, 0u) << "charged nothing while it waits";
		EXPECT_EQ(peer_order::takes_by_start(server.scale), !by_start) << "the turn it was chosen in";
		server.send(tool, CHEAP);
		const std::vector<size_t> second = server.update();
		const std::vector<size_t> expected =
			!by_start ? std::vector<size_t>{waiting, tool} : std::vector<size_t>{tool, waiting};
		EXPECT_EQ(second, expected) << by_start;
	}
}

// A tool's first list beside a stream of newcomers whose lists are expected to fit what an update
// has left once such a list was taken (80,000 bytes, estimated at 0.29 of an update) but cost
// 10 MiB (131 a byte, as a list of small objects does): each update takes one of theirs and cannot
// take the next. The tool's list, first by start, is taken within a few updates, whatever the
// phase of the turns when it comes. While a message the update could not take spent its turn, the
// turns by start fell on those messages only, and the tool's was never taken.
TEST(MessageOrder, a_tools_first_list_is_not_passed_for_ever_by_messages_that_look_as_if_they_fit)
{
	const Message list = {128000, 15 * MIB};
	const Message looks_small = {80000, 10 * MIB};
	for (int each : {2, 20}) {
		for (int before = 60; before < 64; ++before) {
			Server server(0);
			const size_t tool = server.connect();
			const auto update = [&] {
				for (int i = 0; i < each; ++i)
					server.send(server.connect(), looks_small);
				server.update();
			};
			for (int u = 0; u < before; ++u)
				update();
			server.send(tool, list);
			EXPECT_LE(updates_until_served(server, tool, update, 200), 10) << each << " " << before;
		}
	}
}

// A tool that sends a command and closes at once, beside newcomers that stay connected and keep
// coming with commands of their own: it waits for the commands that came before it (64 an
// update), not for those that come after it, though it ranks after all of them by connection.
TEST(MessageOrder, a_command_of_a_peer_that_closed_at_once_waits_only_for_those_before_it)
{
	for (size_t before : {size_t(0), size_t(200), size_t(2000)}) {
		Server server(0);
		for (size_t k = 0; k < before; ++k)
			server.send(server.connect(), CHEAP);
		const size_t tool = server.connect();
		server.send(tool, CHEAP);
		peer_order::disconnected(server.peers[tool].standing);
		const auto update = [&] {
			for (int i = 0; i < 100; ++i)
				server.send(server.connect(), CHEAP);
			server.update();
		};
		EXPECT_LE(updates_until_served(server, tool, update, 100000), int(before / 32 + 2)) << before;
	}
}

// What a crowd of newcomers that stay connected costs a tool's first message, beside 30 peers
// sending cheap messages back to back: N peers connected and sent a list before the tool did and
// stay (they cannot be told from peers that will close once answered). The tool's first list
// waits in the newcomers' line for all of theirs, no fewer, each taken as the line's turn comes,
// at one peer's share: about an update's worth of each cheap peer's messages (64 each) a list. A
// first command waits for one of their lists at most, and the cheap peers' share; the tool's list
// after it is no newcomer's, and waits for one or two of theirs.
TEST(MessageOrder, a_tools_first_message_waits_for_the_staying_newcomers_before_it_at_one_peers_share)
{
	const Message list = {128000, 15 * MIB};
	constexpr size_t CHEAP_PEERS = 30;
	for (const Message &first : {list, CHEAP}) {
		for (size_t staying : {size_t(1), size_t(8), size_t(30)}) {
			Server server(CHEAP_PEERS);
			const auto update = [&] {
				for (size_t i = 0; i < CHEAP_PEERS; ++i)
					server.send(i, CHEAP, 64 - server.peers[i].waiting.size());
				server.update();
			};
			for (int u = 0; u < 10; ++u)
				update();
			for (size_t k = 0; k < staying; ++k)
				server.send(server.connect(), list);
			const size_t tool = server.connect();
			server.send(tool, first);
			const auto cheap_served = [&] {
				uint32_t n = 0;
				for (size_t i = 0; i < CHEAP_PEERS; ++i)
					n += server.peers[i].served;
				return n;
			};
			const uint32_t cheap_before = cheap_served();
			updates_until_served(server, tool, update, 100000);
			const uint32_t cheap = cheap_served() - cheap_before;
			const auto lists_served = [&] {
				uint32_t n = 0;
				for (size_t k = CHEAP_PEERS; k < CHEAP_PEERS + staying; ++k)
					n += server.peers[k].served;
				return n;
			};
			const uint32_t lists_before = lists_served();
			std::printf("%s first, %zu staying: %u of their lists and %u cheap messages before it\n",
				first.cost == CHEAP.cost ? "a command" : "a list", staying, lists_before, cheap);
			const uint32_t update_of_each = 64 * CHEAP_PEERS;
			if (first.cost == list.cost) {
				EXPECT_EQ(lists_before, staying) << "a list waits for all of theirs";
				EXPECT_LE(cheap, (staying + 1) * update_of_each) << staying;
				EXPECT_GE(cheap, (staying - 1) * update_of_each / 2) << staying << ": the line's share";
			} else {
				EXPECT_LE(lists_before, 1u) << "a command waits for one of theirs at most";
				EXPECT_LE(cheap, update_of_each) << staying;
				// Heard once, the tool is no newcomer: its list goes at its own share.
				server.send(tool, list);
				updates_until_served(server, tool, update, 100000);
				EXPECT_LE(lists_served() - lists_before, 2u) << staying << ": lists before a spoken tool's";
			}
		}
	}
}

} // namespace

// A tool's costly first message beside peers busy with commands and newcomers that come faster
// than their line's share and stay: the line moves on as the later newcomers' commands are taken
// by end, and the tool's start with it, level with the busy peers'. Ties of start went to the one
// expected to end first, so a turn by start never fell on the tool; going to the peer served
// longest ago, the line's turn comes.
TEST(MessageOrder, a_tools_costly_first_message_is_not_passed_for_ever_by_newcomers_that_come_after_it)
{
	for (const Message list :
		{Message{1000, 10 * MIB}, Message{100000, 10 * MIB}, Message{350000, 16 * MIB}}) {
		for (int before = 20; before < 24; ++before) {
			Server server(31);
			const size_t tool = 0;
			const auto update = [&] {
				for (size_t busy = 1; busy <= 30; ++busy) {
					if (server.peers[busy].waiting.size() < 64)
						server.send(busy, CHEAP, 64);
				}
				for (int i = 0; i < 5; ++i)
					server.send(server.connect(), CHEAP);
				server.update();
			};
			for (int u = 0; u < before; ++u)
				update();
			server.send(tool, list);
			EXPECT_LE(updates_until_served(server, tool, update, 500), 4) << list.bytes << " " << before;
		}
	}
}
