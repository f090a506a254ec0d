/*
 * Sends the same bytes to several sockets from one thread: each round gives every socket what it
 * takes without blocking, and the caller's update runs before each later round. The total sent so
 * far is the progress measure for the idle limit.
 */
#include "test_support/side_by_side.h"

#include "test_support/updates_until.h"

#include <sys/socket.h>

#include <cerrno>

namespace test_support {

namespace {

// Sends what socket `fd` takes now; false on an error other than a full socket.
bool send_what_fits(int fd, const std::string &bytes, size_t &at)
{
	while (at < bytes.size()) {
		const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n <= 0)
			return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
		at += size_t(n);
	}
	return true;
}

} // namespace

bool send_side_by_side(const std::vector<int> &fds, const std::string &bytes,
	const std::function<void()> &update, const std::function<void(size_t)> &done, uint32_t idle_updates)
{
	std::vector<size_t> at(fds.size(), 0);
	const uint64_t all = uint64_t(bytes.size()) * fds.size();
	uint64_t sent = 0;
	bool failed = false;
	const auto send_all = [&] {
		sent = 0;
		for (size_t i = 0; i < fds.size(); ++i) {
			// Read before sending, so done(i) runs only in the round that completes socket i; with
			// empty bytes it never runs.
			const bool finishing = at[i] < bytes.size();
			// The send comes before `|| failed` so that an earlier failure does not skip the
			// remaining sockets.
			failed = !send_what_fits(fds[i], bytes, at[i]) || failed;
			if (finishing && at[i] == bytes.size())
				done(i);
			sent += at[i];
		}
	};
	send_all();
	update_until_done_or_idle([&] { return failed || sent == all; },
		[&] {
			update();
			send_all();
		},
		[&] { return sent; }, idle_updates);
	return !failed && sent == all;
}

} // namespace test_support
