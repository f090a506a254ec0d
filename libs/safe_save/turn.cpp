// 64-bit offsets in 32-bit builds too: the turn's byte lies far past any content.
#define _FILE_OFFSET_BITS 64
#include "internal.h"

#include <fcntl.h>
#include <time.h>

#include <cstdint>

namespace safe_save {
namespace detail {

namespace {

// How long a save waits for its turn: 2 s, as long as a line that shares files waits for a file in
// use, counted by the clock.
constexpr int64_t TURN_WAIT_NS = 2000LL * 1000 * 1000;

// The byte whose write lock is the turn: far past any content, so a process locking what the file
// holds (a record of it) never meets it.
constexpr off_t TURN_BYTE = INT64_MAX - 1;

int64_t now_ns()
{
	struct timespec now;
	::clock_gettime(CLOCK_MONOTONIC, &now);
	return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One try for the turn: 0, EWOULDBLOCK while another holds it, or the errno.
int try_turn(int target)
{
	struct flock turn = {};
	turn.l_type = F_WRLCK;
	turn.l_whence = SEEK_SET;
	turn.l_start = TURN_BYTE;
	turn.l_len = 1;
	if (::fcntl(target, F_OFD_SETLK, &turn) == 0)
		return 0;
	return errno == EAGAIN || errno == EACCES || errno == EINTR ? EWOULDBLOCK : errno;
}

void wait_a_step()
{
	char tag[17];
	random_tag(tag);
	// 5 to 15 ms: two savers that met step back for different times.
	const struct timespec step = {0, (5 + long(tag[0] % 11)) * 1000 * 1000};
	::nanosleep(&step, nullptr);
}

} // namespace

int take_turn(int target)
{
	const int64_t deadline = now_ns() + TURN_WAIT_NS;
	for (;;) {
		const int e = try_turn(target);
		if (e != EWOULDBLOCK || now_ns() >= deadline)
			return e;
		wait_a_step();
	}
}

} // namespace detail
} // namespace safe_save
