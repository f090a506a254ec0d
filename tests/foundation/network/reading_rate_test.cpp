#include "foundation/network/reading_rate.h"

#include <gtest/gtest.h>

namespace gorvane {
namespace {

using reading_rate::ReadingRate;

// Costs a second as a list of 16 MiB of tree read in 4 ms, and a refusal read in 0.2 ms.
constexpr uint64_t LIST_COST = 16ull << 20;
constexpr double LIST_SECONDS = 0.004;
constexpr uint64_t UPDATE_COST = 17ull << 20;

TEST(ReadingRate, nothing_is_charged_by_time_before_a_message_is_read_whole)
{
	const ReadingRate rate;
	EXPECT_EQ(0u, reading_rate::cost_of(rate, 0.001, UPDATE_COST));
}

TEST(ReadingRate, a_reading_is_charged_its_time_at_what_messages_read_whole_cost_a_second)
{
	ReadingRate rate;
	reading_rate::note(rate, LIST_COST, LIST_SECONDS);
	const struct
	{
		double seconds;
		uint64_t cost;
	} cases[] = {
		// A twentieth of the list's time, a twentieth of its cost.
		{LIST_SECONDS / 20, LIST_COST / 20},
		{LIST_SECONDS, LIST_COST},
		// At most what an update may cost, however long it took.
		{LIST_SECONDS * 100, UPDATE_COST},
		{0, 0},
		// A clock that went back charges nothing.
		{-1, 0},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.seconds);
		const uint64_t cost = reading_rate::cost_of(rate, k.seconds, UPDATE_COST);
		EXPECT_NEAR(double(k.cost), double(cost), double(k.cost) * 1e-9 + 1);
	}
}

TEST(ReadingRate, each_message_weighs_its_time_and_earlier_ones_fade)
{
	ReadingRate rate;
	// A list, then a cheap message as long as it: the rate is their sums' ratio.
	reading_rate::note(rate, LIST_COST, LIST_SECONDS);
	reading_rate::note(rate, 1024, LIST_SECONDS);
	const double both =
		(LIST_COST * reading_rate::DECAY + 1024) / (LIST_SECONDS * reading_rate::DECAY + LIST_SECONDS);
	EXPECT_NEAR(both * LIST_SECONDS, double(reading_rate::cost_of(rate, LIST_SECONDS, UPDATE_COST)), 2);
	// After many cheap ones the list no longer counts.
	for (int i = 0; i < 400; ++i)
		reading_rate::note(rate, 1024, LIST_SECONDS);
	EXPECT_NEAR(1024, double(reading_rate::cost_of(rate, LIST_SECONDS, UPDATE_COST)), 2);
}

} // namespace
} // namespace gorvane
