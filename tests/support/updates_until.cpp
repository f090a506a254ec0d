/*
 * Calls update until done() holds or idle_updates calls in a row leave the event count unchanged;
 * a changed count starts over.
 */
#include "test_support/updates_until.h"

namespace test_support {

bool update_until_done_or_idle(const std::function<bool()> &done, const std::function<void()> &update,
	const std::function<uint64_t()> &events, uint32_t idle_updates)
{
	uint64_t seen = events();
	for (uint32_t idle = 0; !done() && idle < idle_updates;) {
		update();
		const uint64_t now = events();
		idle = now == seen ? idle + 1 : 0;
		seen = now;
	}
	return done();
}

} // namespace test_support
