#include "unknown_thread_id_place.h"

#include "forked_child.h"

#include "recursive_lock/recursive_lock.h"

namespace recursive_lock_test {

std::string where_the_thread_id_place_is_unknown(const std::function<std::string()> &body)
{
	return in_forked_child([&] {
		// The record is the process's, shared by every copy of the lock's code: the plug-ins' too.
		// Where the place is not known already (under an emulator), the child runs as it is.
		auto &record =
			const_cast<recursive_lock::detail::ProcessRecord &>(*recursive_lock::detail::process.load());
		const uint32_t offset_and_forks = record.offset_and_forks.load();
		record.offset_and_forks.store(
			offset_and_forks - offset_and_forks % recursive_lock::detail::FORK_UNIT);
		return body();
	});
}

} // namespace recursive_lock_test
