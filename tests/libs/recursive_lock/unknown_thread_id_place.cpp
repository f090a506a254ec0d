/*
 * Runs a body in a forked child after both copies have forgotten the place.
 */
#include "unknown_thread_id_place.h"

#include "forked_child.h"
#include "lock_copies.h"

namespace recursive_lock_test {

std::string where_the_thread_id_place_is_unknown(const std::function<std::string()> &body)
{
	return in_forked_child([&] {
		const LockSteps *plugin = plugin_steps();
		if (!plugin)
			return std::string("no plug-in\n");
		// Forgotten after the fork, so the parent's copies keep what they learnt.
		recursive_lock_test_steps()->forget_thread_id_place();
		plugin->forget_thread_id_place();
		return body();
	});
}

} // namespace recursive_lock_test
