#include "test_support/slow_loopback.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace test_support {

namespace {

// Exit codes of the child that say the namespace could not be made, not that the body failed.
constexpr int NO_NAMESPACE = 120;
constexpr int NO_SHAPING = 121;

} // namespace

SlowLoopbackRun run_on_slow_loopback(const std::function<int()> &body, unsigned seconds)
{
	SlowLoopbackRun run;
	const pid_t child = ::fork();
	if (child < 0) {
		run.why_not = "fork failed";
		return run;
	}
	if (child == 0) {
		::alarm(seconds);
		if (::unshare(CLONE_NEWNET) != 0)
			::_exit(NO_NAMESPACE);
		// A connection is told apart by its two ports: only its first request matches "up to
		// once an hour".
		if (std::system("ip link set lo up && iptables -A INPUT -p tcp --syn -m hashlimit "
						"--hashlimit-name first_request --hashlimit-mode srcport,dstport "
						"--hashlimit-upto 1/hour --hashlimit-burst 1 -j DROP 2>/dev/null") != 0)
			::_exit(NO_SHAPING);
		::_exit(body());
	}
	int status = 0;
	while (::waitpid(child, &status, 0) < 0) {
	}
	if (WIFEXITED(status) && WEXITSTATUS(status) == NO_NAMESPACE) {
		run.why_not = "no network namespace of our own (needs root)";
	} else if (WIFEXITED(status) && WEXITSTATUS(status) == NO_SHAPING) {
		run.why_not = "the loopback could not be slowed (ip, iptables or the hashlimit match missing)";
	} else {
		run.ran = true;
		run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
	return run;
}

} // namespace test_support
