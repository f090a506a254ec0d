#pragma once

// ReadingRate: what reading messages has cost the console a second lately, in its unit of cost
// (bytes of tree and of text), learnt from the messages read whole. A refused message's reading
// stops at its fault, so the little tree it built says little of the time it took: 64 refusals of
// deep texts take more of an update than a list charged a whole update. Charged its time at this
// rate (when that is more than its measured cost), a refusal pays the share of the update it took,
// as a message read whole would.
//
// Each message noted weighs its time, and what was noted before weighs DECAY less at every note:
// the rate follows the last few dozen messages read whole. Nothing is known before the first, and a
// cost of 0 is then returned: the caller keeps its measured cost.

#include <cstdint>

namespace gorvane {

namespace reading_rate {

// The weight left to the earlier messages at each note.
constexpr double DECAY = 7.0 / 8.0;

struct ReadingRate
{
	// Decayed sums of the cost and of the seconds of the messages read whole.
	double cost = 0;
	double seconds = 0;
};

// A message read whole cost `cost` in `seconds`.
void note(ReadingRate &rate, uint64_t cost, double seconds);
// What a reading of `seconds` cost at the rate, at most `most`; 0 before any message was noted.
uint64_t cost_of(const ReadingRate &rate, double seconds, uint64_t most);

} // namespace reading_rate

} // namespace gorvane
