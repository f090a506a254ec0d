/*
 * Checks counters taken around each list a server answered amid a crowd of cheap messages: few
 * cheap messages may pass before a list, and the cheap peers must have had messages waiting, or
 * the first check would prove nothing. It prints the extremes and finally checks that no cheap
 * message was lost.
 */
#include "test_support/lists_among_cheap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace test_support {

void expect_lists_among_cheap(uint32_t peers, size_t lists, const std::vector<uint32_t> &cheap_before,
	const std::vector<uint32_t> &cheap_at_list, const std::vector<uint32_t> &sent_at_list, uint32_t bound,
	uint32_t total, uint32_t cheap)
{
	// The loop indexes all three vectors up to `lists`, so a wrong size ends the function here.
	ASSERT_EQ(cheap_at_list.size(), lists) << peers << " peers: a list was not answered";
	ASSERT_EQ(cheap_before.size(), lists) << peers << " peers";
	ASSERT_EQ(sent_at_list.size(), lists) << peers << " peers";
	uint32_t most = 0;
	int64_t least_waiting = INT64_MAX;
	for (size_t i = 0; i < lists; ++i) {
		const uint32_t between = cheap_at_list[i] - cheap_before[i];
		most = std::max(most, between);
		EXPECT_LE(between, bound) << peers << " peers, list " << i;
		// A chunk a writer is still sending may be handled in part before it counts as sent.
		const int64_t waiting = int64_t(sent_at_list[i]) - int64_t(cheap_at_list[i]);
		least_waiting = std::min(least_waiting, waiting);
		// With 20 peers, 120 sent and 100 handled leave 20 waiting, which just passes.
		EXPECT_GE(waiting, int64_t(peers))
			<< peers << " peers, list " << i << ": the cheap peers had messages waiting when it was taken";
	}
	std::printf("%u cheap peers: %u of %u cheap messages handled by the last list, %u before a list once "
				"counted (at most %u), %lld at least waiting when one was taken\n",
		peers, cheap_at_list.back(), total, most, bound, static_cast<long long>(least_waiting));
	EXPECT_EQ(cheap, total);
}

} // namespace test_support
