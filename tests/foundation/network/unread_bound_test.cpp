#include "foundation/network/unread_bound.h"

#include <gtest/gtest.h>

namespace gorvane {
namespace {

using unread_bound::Holder;

constexpr uint64_t KIB = 1024, MIB = 1024 * KIB;

// Which of two peers gives up its newest when all peers together hold their bound; the tool is
// the peer that connected first (id 1).
TEST(UnreadBound, the_one_holding_clearly_the_most_gives_up_else_the_latest)
{
	struct Case
	{
		const char *name;
		Holder a, b;
		bool a_gives_up;
	};
	const Case cases[] = {
		// Held as the bench's crowd once dropped the tool: its list was 34 bytes longer.
		{"a tool's list a few bytes longer than a newcomer's", {1, 128253}, {2043, 128219}, false},
		{"the newcomer of the same", {2043, 128219}, {1, 128253}, true},
		{"a tool's list and a marker behind it", {1, 128253 + 60}, {900, 128219}, false},
		{"the same bytes", {7, 128 * KIB}, {8, 128 * KIB}, false},
		{"a held flooder beside a young tool", {3, 2 * MIB}, {400, 200 * KIB}, true},
		{"a young tool beside a held flooder", {400, 200 * KIB}, {3, 2 * MIB}, false},
		{"an old peer holding a fifth more", {2, 3 * MIB}, {9, 2 * MIB + 512 * KIB}, true},
		// A flooder's connections each just under a MiB, or 63 frames of 16 KiB (below its hold).
		{"a tool that connected after a flooder's connection just under a MiB", {300, 64 * KIB}, {5, MIB - 1},
			false},
		{"a tool's burst beside a flooder's frames", {300, 20 * KIB}, {5, 63 * 16 * KIB}, false},
		{"a tool holding a little less than a flooder's connection", {300, 900 * KIB}, {5, MIB - 1}, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.a_gives_up, unread_bound::gives_up_before(c.a, c.b)) << c.name;
}

} // namespace
} // namespace gorvane
