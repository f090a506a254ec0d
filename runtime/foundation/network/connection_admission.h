#pragma once

// Admission of the web server's connections: the connections not yet answered, which a log call
// reads a few at a time, in turn. Their list holds ids only; an id whose connection was answered or
// has gone is dropped when it is met, so the list never holds more than the connections accepted
// since it was last swept.

#include "foundation/collection/array.h"

#include <cstdint>

namespace gorvane {

struct Newcomers
{
	explicit Newcomers(Allocator &a) : ids(a) {}
	Array<uint32_t> ids;
	// The next one read in turn (an index into ids).
	uint32_t at = 0;
};

namespace connection_admission {

inline void add(Newcomers &n, uint32_t id) { n.ids.push_back(id); }

// The id of the next newcomer in turn whose connection `still_new(id)` says is still waiting for its
// answer (ids it refuses leave the list); 0 when none is left.
template <class StillNew> uint32_t next_in_turn(Newcomers &n, StillNew still_new)
{
	while (!n.ids.empty()) {
		if (n.at >= n.ids.size())
			n.at = 0;
		const uint32_t id = n.ids[n.at];
		if (still_new(id)) {
			++n.at;
			return id;
		}
		n.ids[n.at] = *n.ids.back();
		n.ids.pop_back();
	}
	return 0;
}

// Keeps only the newcomers `still_new(id)` says are still waiting, in their order.
template <class StillNew> void sweep(Newcomers &n, StillNew still_new)
{
	uint32_t kept = 0;
	for (uint32_t id : n.ids) {
		if (still_new(id))
			n.ids[kept++] = id;
	}
	n.ids.resize(kept);
}

} // namespace connection_admission

} // namespace gorvane
