/*
 * Both sums decay by the same factor, so their quotient stays a cost per second weighted towards
 * recent messages.
 */
#include "foundation/network/reading_rate.h"

namespace gorvane {

namespace reading_rate {

void note(ReadingRate &rate, uint64_t cost, double seconds)
{
	rate.cost = rate.cost * DECAY + double(cost);
	rate.seconds = rate.seconds * DECAY + (seconds > 0 ? seconds : 0);
}

uint64_t cost_of(const ReadingRate &rate, double seconds, uint64_t most)
{
	if (rate.seconds <= 0 || seconds <= 0)
		return 0;
	const double cost = seconds * (rate.cost / rate.seconds);
	// Capping before the conversion matters: a double too large for uint64_t has no defined
	// conversion.
	return cost >= double(most) ? most : uint64_t(cost);
}

} // namespace reading_rate

} // namespace gorvane
