#include "foundation/network/unread_bound.h"

#include <gtest/gtest.h>

namespace gorvane {
namespace {

using unread_bound::Holder;

constexpr uint64_t KIB = 1024, MIB = 1024 * KIB;

// Which of two peers gives up its newest when all peers together hold their bound: {id (the order
// of connection), bytes, bytes behind its next message, gone}.
TEST(UnreadBound, the_backlog_gives_up_first_then_one_gone_then_the_most_held_then_the_latest)
{
	struct Case
	{
		const char *name;
		Holder a, b;
		bool a_gives_up;
	};
	const Case cases[] = {
		// Held as the bench's crowd once dropped the tool: its list was 34 bytes longer.
		{"a tool's list a few bytes longer than a newcomer's", {1, 128253, 0}, {2043, 128219, 0}, false},
		{"the newcomer of the same", {2043, 128219, 0}, {1, 128253, 0}, true},
		{"a tool's list and a marker behind it", {1, 128253 + 60, 60}, {900, 128219, 0}, false},
		{"the same bytes", {7, 128 * KIB, 0}, {8, 128 * KIB, 0}, false},
		{"a held flooder beside a young tool", {3, 2 * MIB, 2 * MIB - 60 * KIB}, {400, 200 * KIB, 0}, true},
		{"a young tool beside a held flooder", {400, 200 * KIB, 0}, {3, 2 * MIB, 2 * MIB - 60 * KIB}, false},
		{"an old peer holding a fifth more", {2, 3 * MIB, 3 * MIB - KIB},
			{9, 2 * MIB + 512 * KIB, 2 * MIB + 511 * KIB}, true},
		// A flooder's connections each one message just under a MiB, or 63 frames of 16 KiB.
		{"a tool that connected after a flooder's connection just under a MiB", {300, 64 * KIB, 0},
			{5, MIB - 1, 0}, false},
		{"a tool's commands behind its list beside a newcomer's list", {1, 128253 + 4 * KIB, 4 * KIB},
			{900, 128219, 0}, false},
		{"a backlog just past the small one beside a list", {5, 128 * KIB + 300 * KIB, 300 * KIB},
			{900, 128 * KIB, 0}, true},
		{"a tool's burst beside a flooder's frames", {300, 20 * KIB, 16 * KIB},
			{5, 63 * 16 * KIB, 62 * 16 * KIB}, false},
		{"a tool holding a little less than a flooder's connection", {300, 900 * KIB, 0}, {5, MIB - 1, 0},
			false},
		// Flooders the console holds fill the bound; a tool that connected after them sends a script
		// of 3 MiB, its one message.
		{"a tool's script beside a held flooder", {600, 3 * MIB, 0},
			{5, 2 * MIB + 512 * KIB, 2 * MIB + 452 * KIB}, false},
		// A crowd that sent its lists and closed before a tool connected, or after.
		{"a tool beside the list of a peer gone that connected before it", {600, 128253, 0},
			{40, 128219, 0, true}, false},
		{"a peer gone that connected before a tool", {40, 128219, 0, true}, {600, 128253, 0}, true},
		{"a peer gone that connected after a tool", {700, 128219, 0, true}, {600, 128253, 0}, true},
		{"a tool's script beside a peer gone with a list", {600, 3 * MIB, 0}, {40, 128 * KIB, 0, true},
			false},
		{"a peer gone beside a flooder's backlog", {40, 128 * KIB, 0, true}, {5, 2 * MIB, 2 * MIB - 60 * KIB},
			false},
		// A crowd of connections each holding one message fills the bound: a tool keeps its burst of
		// commands, or a second list behind its first.
		{"a tool's burst of commands beside a connection's one message", {300, 100 * KIB, 99 * KIB},
			{5, 256 * KIB, 0}, false},
		{"a tool's second list beside a connection's next of 4 MiB", {300, 256 * KIB, 128 * KIB},
			{5, 4 * MIB, 64 * KIB}, false},
		{"a tool's burst of commands beside a peer gone with a list", {300, 100 * KIB, 99 * KIB},
			{40, 128 * KIB, 0, true}, false},
		{"a flooder held for its count of frames beside a tool's script", {5, 64 * 16 * KIB, 63 * 16 * KIB},
			{300, 3 * MIB, 0}, true},
		{"two gone: the latest", {40, 128 * KIB, 0, true}, {41, 128 * KIB, 0, true}, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.a_gives_up, unread_bound::gives_up_before(c.a, c.b)) << c.name;
}

} // namespace
} // namespace gorvane
