#include "test_support/lists_among_cheap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace test_support {

void expect_lists_among_cheap(uint32_t peers, size_t lists, const std::vector<uint32_t> &cheap_before,
	const std::vector<uint32_t> &cheap_at_list, uint32_t bound, uint32_t total, uint32_t cheap)
{
	ASSERT_EQ(cheap_at_list.size(), lists) << peers << " peers: a list was not answered";
	ASSERT_EQ(cheap_before.size(), lists) << peers << " peers";
	uint32_t most = 0;
	for (size_t i = 0; i < lists; ++i) {
		const uint32_t between = cheap_at_list[i] - cheap_before[i];
		most = std::max(most, between);
		EXPECT_LE(between, bound) << peers << " peers, list " << i;
	}
	EXPECT_LT(cheap_at_list.back(), total) << "the cheap peers sent on after the last list";
	std::printf("%u cheap peers: %u of %u cheap messages handled by the last list, %u before a list once "
				"counted (at most %u)\n",
		peers, cheap_at_list.back(), total, most, bound);
	EXPECT_EQ(cheap, total);
}

} // namespace test_support
