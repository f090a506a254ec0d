#pragma once

// A loopback where a connect takes longer than any burst of tries, for peers that must keep one
// connect under way. The body runs in a forked child whose network is a namespace of its own; its
// packet filter drops the first request (SYN) of every TCP connection, so each connect completes
// only when the kernel sends the request again, about a second later, and a connect given up
// within that second never completes. The namespace goes away with the child. Making it needs root,
// the `ip` and `iptables` tools and the kernel's hashlimit match; where the machine refuses, the
// test is skipped with the reason.

#include <functional>
#include <string>

namespace test_support {

struct SlowLoopbackRun
{
	bool ran = false; // false: the namespace could not be made (see why_not)
	int exit_code = -1; // the body's result, or -1 when the child died of a signal
	std::string why_not; // why it did not run
};

// Runs body() in the child and gives back its result (0 for success by convention). The body
// must make its own sockets: those of the caller live in the caller's network. It is killed after
// `seconds`.
SlowLoopbackRun run_on_slow_loopback(const std::function<int()> &body, unsigned seconds = 60);

} // namespace test_support
