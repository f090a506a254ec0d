#include "test_support/fork_returned.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace test_support {

namespace {

constexpr int TRIES = 4;
constexpr int WAIT_MS = 60000;

// Whether the child wrote its byte to `from` (false: it ended, or did not write within WAIT_MS).
bool came_back(int from)
{
	pollfd p = {from, POLLIN, 0};
	int n;
	while ((n = ::poll(&p, 1, WAIT_MS)) < 0 && errno == EINTR) {
	}
	char byte = 0;
	return n == 1 && ::read(from, &byte, 1) == 1;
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
		const bool back = child > 0 && came_back(ends[0]);
		::close(ends[0]);
		if (child < 0 || back)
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
