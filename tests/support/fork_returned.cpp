#include "test_support/fork_returned.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace test_support {

namespace {

constexpr int TRIES = 4;
constexpr int WAIT_MS = 60000;

// What became of a child after its fork.
enum class Return
{
	// It wrote its byte: it runs the program again.
	BACK,
	// It ended without the byte: a fault of the fork itself, which the caller sees in its status.
	ENDED,
	// It wrote nothing within WAIT_MS: the emulator's deadlock.
	SILENT,
};

long long now_ms()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

Return came_back(int from)
{
	pollfd p = {from, POLLIN, 0};
	const long long deadline = now_ms() + WAIT_MS;
	int n;
	while ((n = ::poll(&p, 1, int(deadline > now_ms() ? deadline - now_ms() : 0))) < 0 && errno == EINTR) {
	}
	if (n != 1)
		return Return::SILENT;
	char byte = 0;
	return ::read(from, &byte, 1) == 1 ? Return::BACK : Return::ENDED;
}

} // namespace

pid_t fork_returned(pid_t (*fork_call)())
{
	for (int tried = 0; tried < TRIES; ++tried) {
		int ends[2];
		if (::pipe2(ends, O_CLOEXEC) != 0)
			return -1;
		const pid_t child = fork_call();
		if (child == 0) {
			const char byte = 1;
			(void)!::write(ends[1], &byte, 1);
			::close(ends[0]);
			::close(ends[1]);
			return 0;
		}
		::close(ends[1]);
		const Return back = child > 0 ? came_back(ends[0]) : Return::ENDED;
		::close(ends[0]);
		if (back != Return::SILENT)
			return child;
		std::fprintf(stderr,
			"a forked child never came back from the fork (the emulator's deadlock); forking again\n");
		::kill(child, SIGKILL);
		int status;
		while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
		}
	}
	return -1;
}

} // namespace test_support
