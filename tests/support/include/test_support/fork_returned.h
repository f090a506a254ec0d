#pragma once

// A fork whose child is known to have come back from it. qemu-user (7.2, which runs the 32-bit
// builds on a kernel without 32-bit support) now and then deadlocks in a child it has just forked,
// before the child runs any more of the program: such a child is killed and the fork made again.
// What the child does once it came back is never retried, nor timed.

#include <sys/types.h>

namespace test_support {

// Forks with `fork_call`; in the child returns 0 once it came back from the fork, in the parent the
// child's id once the child said so or ended without a word (its status tells how: a fault of the
// fork is never retried), or -1 when no fork made a child (after a few tries, each given a minute
// to answer: a child comes back within a moment even on a loaded machine).
pid_t fork_returned(pid_t (*fork_call)());

} // namespace test_support
