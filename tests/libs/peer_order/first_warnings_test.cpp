// The order of peers' held first warnings: oldest held first, one a peer, a leaver let go.

#include "peer_order/first_warnings.h"

#include <gtest/gtest.h>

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

// The held warnings' texts, oldest first, as a server logs them when its limit has room for all.
std::vector<std::string> log_all(FirstWarnings &line, std::vector<WarningPeer> &peers)
{
	std::vector<std::string> logged;
	while (line.held != 0) {
		peer_order::OldestHeld<WarningPeer *> oldest;
		for (WarningPeer &p : peers)
			oldest.offer(&p, p.held);
		if (!oldest.found())
			break;
		logged.push_back(oldest.peer()->text);
		peer_order::let_go(line, oldest.peer()->held);
	}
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
