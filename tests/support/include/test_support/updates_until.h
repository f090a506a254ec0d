#pragma once

// Waits that count events, not a window of wall-clock time: a server pumped by the test's own
// thread is updated until what the test waits for holds, or until a run of updates in a row
// brought no event at all. A loaded machine makes each update and each peer slower; it never makes
// a peer that still sends, or a server that still reads, look stopped, as the end of a window does.

#include <cstdint>
#include <functional>

namespace test_support {

// Runs update() until done() holds, or until `idle_updates` updates in a row left events() where it
// was. events() counts what the wait is made of (messages handled, bytes read, lists sent by a peer
// thread); it need not only grow, any change is an event. True when done() holds.
bool update_until_done_or_idle(const std::function<bool()> &done, const std::function<void()> &update,
	const std::function<uint64_t()> &events, uint32_t idle_updates);

} // namespace test_support
