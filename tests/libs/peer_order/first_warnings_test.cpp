// The order of peers' held first warnings: oldest held first, one a peer, a leaver let go.

#include "peer_order/first_warnings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using peer_order::FirstWarnings;
using peer_order::HeldFirst;

struct WarningPeer
{
	std::string name;
	HeldFirst held;
	char text[16] = {};
};

// The held warnings' texts in the order the library logs them when the server has room for all.
std::vector<std::string> log_all(FirstWarnings &line, std::vector<WarningPeer> &peers)
{
	std::vector<WarningPeer *> table;
	for (WarningPeer &p : peers)
		table.push_back(&p);
	std::vector<std::string> logged;
	peer_order::log_oldest_first(
		line, table, [](WarningPeer *p) -> HeldFirst & { return p->held; },
		[](WarningPeer *) { return true; }, [&](WarningPeer *p) { logged.push_back(p->text); });
	return logged;
}

TEST(FirstWarnings, one_goes_at_once_only_when_none_is_held_and_there_is_room)
{
	FirstWarnings line;
	EXPECT_TRUE(peer_order::logs_at_once(line, true));
	EXPECT_FALSE(peer_order::logs_at_once(line, false));
	WarningPeer p;
	peer_order::hold(line, p.held, p.text, "held");
	EXPECT_FALSE(peer_order::logs_at_once(line, true)) << "a later first waits behind a held one";
	peer_order::let_go(line, p.held);
	EXPECT_TRUE(peer_order::logs_at_once(line, true));
}

// Peers hold in the order their warnings came, whatever their order in the server's table; a peer
// holds one, and its second changes nothing.
TEST(FirstWarnings, held_warnings_are_logged_oldest_first)
{
	FirstWarnings line;
	std::vector<WarningPeer> peers(4);
	for (size_t i : {2u, 0u, 3u, 1u})
		peer_order::hold(line, peers[i].held, peers[i].text, ("peer " + std::to_string(i)).c_str());
	peer_order::hold(line, peers[2].held, peers[2].text, "again");
	EXPECT_EQ(line.held, 4u);
	EXPECT_EQ(log_all(line, peers), (std::vector<std::string>{"peer 2", "peer 0", "peer 3", "peer 1"}));
	EXPECT_EQ(line.held, 0u);
}

// A newcomer's held warning beside peers that leave and connect again, each holding one each time:
// every one that comes after it is held behind it, and those that left were let go.
TEST(FirstWarnings, peers_connecting_again_and_again_cannot_crowd_out_a_newcomer)
{
	FirstWarnings line;
	std::vector<WarningPeer> peers(51);
	WarningPeer &newcomer = peers[50];
	for (int wave = 0; wave < 5; ++wave) {
		for (int i = 0; i < 50; ++i) {
			peer_order::let_go(line, peers[size_t(i)].held);
			peers[size_t(i)] = WarningPeer();
			peer_order::hold(line, peers[size_t(i)].held, peers[size_t(i)].text, "flooder");
		}
		if (wave == 1)
			peer_order::hold(line, newcomer.held, newcomer.text, "newcomer");
	}
	EXPECT_EQ(line.held, 51u);
	EXPECT_EQ(log_all(line, peers).front(), "newcomer");
}

// A peer whose warning the server has no room for now is not offered: the next oldest goes.
TEST(FirstWarnings, only_peers_offered_are_chosen)
{
	FirstWarnings line;
	std::vector<WarningPeer> peers(3);
	for (WarningPeer &p : peers)
		peer_order::hold(line, p.held, p.text, "x");
	peer_order::OldestHeld<size_t> oldest;
	oldest.offer(2, peers[2].held);
	oldest.offer(1, peers[1].held);
	ASSERT_TRUE(oldest.found());
	EXPECT_EQ(oldest.peer(), 1u);
	peer_order::OldestHeld<size_t> none;
	none.offer(0, HeldFirst());
	EXPECT_FALSE(none.found());
}

// The server's room decides per peer (a limit of its own for peers not heard from yet): those it
// has none for wait, in their places, and the oldest of the others goes; the room logging takes is
// the room the next ones find. Each row: which peers have room of their own, how much room all
// share, and the texts logged in that pass, in order.
TEST(FirstWarnings, a_pass_logs_the_oldest_of_those_it_has_room_for_until_the_room_is_spent)
{
	struct Case
	{
		std::vector<bool> own_room;
		uint32_t shared_room;
		std::vector<std::string> logged;
	} cases[] = {
		{{true, true, true, true}, 4, {"peer 2", "peer 0", "peer 3", "peer 1"}},
		{{true, true, true, true}, 2, {"peer 2", "peer 0"}},
		{{false, true, true, true}, 4, {"peer 2", "peer 3", "peer 1"}},
		{{true, true, false, true}, 3, {"peer 0", "peer 3", "peer 1"}},
		{{false, false, false, false}, 4, {}},
		{{true, true, true, true}, 0, {}},
	};
	for (const Case &c : cases) {
		FirstWarnings line;
		std::vector<WarningPeer> peers(4);
		for (size_t i : {2u, 0u, 3u, 1u})
			peer_order::hold(line, peers[i].held, peers[i].text, ("peer " + std::to_string(i)).c_str());
		std::vector<WarningPeer *> table;
		for (WarningPeer &p : peers)
			table.push_back(&p);
		uint32_t shared = c.shared_room;
		std::vector<std::string> logged;
		const uint32_t count = peer_order::log_oldest_first(
			line, table, [](WarningPeer *p) -> HeldFirst & { return p->held; },
			[&](WarningPeer *p) { return shared > 0 && c.own_room[size_t(p - peers.data())]; },
			[&](WarningPeer *p) {
				--shared;
				logged.push_back(p->text);
			});
		EXPECT_EQ(logged, c.logged) << "shared room " << c.shared_room;
		EXPECT_EQ(count, c.logged.size());
		EXPECT_EQ(line.held, 4 - c.logged.size()) << "those not logged still hold their places";
		for (const WarningPeer &p : peers)
			EXPECT_EQ(p.held.holding(), std::find(logged.begin(), logged.end(), p.text) == logged.end());
	}
}

// The held text is cut to the buffer at a character's start.
TEST(FirstWarnings, a_long_text_is_cut_at_a_characters_start)
{
	FirstWarnings line;
	WarningPeer p;
	// 13 bytes, then a euro sign (3 bytes) across the buffer's end: 15 bytes fit with the zero.
	peer_order::hold(line, p.held, p.text, "1234567890123\xE2\x82\xAC tail");
	EXPECT_EQ(std::string(p.text), "1234567890123");
	WarningPeer q;
	peer_order::hold(line, q.held, q.text, "short");
	EXPECT_EQ(std::string(q.text), "short");
}

} // namespace
