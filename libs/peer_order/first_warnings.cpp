/*
 * Adds peers to the line of held first warnings and removes them; repeating either call changes
 * nothing.
 */
#include "peer_order/first_warnings.h"

#include "utf8_text/character_cut.h"

#include <cstring>

namespace peer_order {

void hold(FirstWarnings &line, HeldFirst &peer, char *buffer, uint32_t capacity, const char *text)
{
	if (peer.holding())
		return;
	if (capacity != 0) {
		const uint32_t size = uint32_t(std::strlen(text));
		const uint32_t kept = utf8_text::cut_size(text, size, capacity - 1);
		std::memcpy(buffer, text, kept);
		buffer[kept] = 0;
	}
	++line.held;
	// Counted up before use, so a place is never 0, which means none held.
	peer.place = ++line.made;
}

void let_go(FirstWarnings &line, HeldFirst &peer)
{
	if (!peer.holding())
		return;
	peer.place = 0;
	--line.held;
}

} // namespace peer_order
