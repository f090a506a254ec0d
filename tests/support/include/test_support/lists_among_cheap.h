#pragma once

// What a console server owes a tool that sends costly lists beside peers sending cheap messages
// back to back, checked the same on every line.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// The cheap messages handled when each of the tool's lists was sent, or held whole by the server
// (cheap_before, as the line can tell), and when each was answered (cheap_at_list), with the cheap
// messages sent whole by then (sent_at_list), of `total` the peers sent; `cheap` those handled in
// the end. Every list was answered, each after at most `bound` cheap messages from then, while the
// cheap peers still had messages waiting (at least one a peer sent and not yet handled: the list
// was taken among theirs, not after them); and every cheap message was handled. Prints the figures.
void expect_lists_among_cheap(uint32_t peers, size_t lists, const std::vector<uint32_t> &cheap_before,
	const std::vector<uint32_t> &cheap_at_list, const std::vector<uint32_t> &sent_at_list, uint32_t bound,
	uint32_t total, uint32_t cheap);

} // namespace test_support
