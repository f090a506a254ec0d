#include "foundation/network/unread_bound.h"

#include <gtest/gtest.h>

namespace gorvane {
namespace {

using unread_bound::Holder;

constexpr uint64_t KIB = 1024, MIB = 1024 * KIB;
// A tool's list, and a crowd's a few bytes shorter (as the bench's crowd once held them).
constexpr uint64_t LIST = 128253, THEIRS = 128219;

// Which of two peers gives up all it holds when all peers together would pass their bound: {id (the
// order of connection), bytes (with the frame that comes, for its peer), its oldest message's
// bytes, the bytes of the frame that comes when it is its own, gone}.
TEST(UnreadBound, the_most_past_a_message_and_one_more_gives_up_then_not_the_one_whose_frame_comes)
{
	struct Case
	{
		const char *name;
		Holder a, b;
		bool a_gives_up;
	};
	const Case cases[] = {
		// A crowd holding a list each fills the bound; a tool connects last, sends a list and a command.
		{"a crowd's list beside a tool's list that comes", {5, THEIRS, THEIRS}, {900, LIST, LIST, LIST},
			true},
		{"a tool's list that comes beside a crowd's list", {900, LIST, LIST, LIST}, {5, THEIRS, THEIRS},
			false},
		{"a crowd's list beside a tool's command that comes behind its list", {5, THEIRS, THEIRS},
			{900, LIST + 60, LIST, 60}, true},
		// A crowd holding three lists each; a tool's script of 3 MiB and a command.
		{"three lists beside a tool's script that comes", {5, 3 * THEIRS, THEIRS},
			{600, 3 * MIB, 3 * MIB, 3 * MIB}, true},
		{"three lists beside a tool's command that comes behind its script", {5, 3 * THEIRS, THEIRS},
			{600, 3 * MIB + 60, 3 * MIB, 60}, true},
		// Flooders the console holds, for their bytes or their count of frames.
		{"a held flooder beside a tool's script", {5, 2 * MIB + 512 * KIB, 60 * KIB}, {600, 3 * MIB, 3 * MIB},
			true},
		{"a tool's script beside a held flooder whose frame comes", {600, 3 * MIB, 3 * MIB},
			{5, 2 * MIB + 572 * KIB, 60 * KIB, 60 * KIB}, false},
		{"a flooder held for its count of frames beside a tool's list and command",
			{5, 64 * 16 * KIB, 16 * KIB}, {300, LIST + 60, LIST}, true},
		// Peers that sent and closed, before the tool connected or after.
		{"a peer gone with a list beside a tool's script", {40, THEIRS, THEIRS, 0, true},
			{600, 3 * MIB, 3 * MIB}, true},
		{"a peer gone whose list comes beside a tool's list", {700, THEIRS, THEIRS, THEIRS, true},
			{600, LIST, LIST}, true},
		{"a tool's list and a marker beside a peer gone with a list", {600, LIST + 60, LIST},
			{40, THEIRS, THEIRS, 0, true}, false},
		{"of two gone, the one holding more", {40, 2 * THEIRS, THEIRS, 0, true}, {41, LIST, LIST, 0, true},
			true},
		// A message and one more beside connections holding one message each.
		{"a tool's second list beside a connection's message of a MiB", {300, 2 * LIST, LIST}, {5, MIB, MIB},
			false},
		{"a tool's burst behind its script beside a connection's message of 4 MiB",
			{300, 3 * MIB + 100 * KIB, 3 * MIB}, {5, 4 * MIB, 4 * MIB}, false},
		{"of connections holding one message each, the largest", {5, MIB, MIB}, {6, 512 * KIB, 512 * KIB},
			true},
		{"of exact equals, the later connection", {7, LIST, LIST}, {8, LIST, LIST}, false},
		// What the rule does not keep (the header says so).
		{"a tool's list and command beside a later connection's list that comes", {900, LIST + 60, LIST},
			{1000, LIST, LIST, LIST}, true},
		{"a tool's burst of small commands beside a connection's list", {300, 101 * KIB, KIB},
			{5, LIST, LIST}, true},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.a_gives_up, unread_bound::gives_up_before(c.a, c.b)) << c.name;
}

} // namespace
} // namespace gorvane
