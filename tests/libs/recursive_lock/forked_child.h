#pragma once

// Test bodies run in the child of a fork. Needs no copy of the lock's code: a program without one
// (as a host that only loads plug-ins with it) runs them too.

#include <sys/types.h>

#include <functional>
#include <string>

namespace recursive_lock_test {

// Runs `body` in the child of a fork made by the calling thread; what it answers (its faults, one
// a line), or why it answered nothing.
std::string in_forked_child(const std::function<std::string()> &body);

// The same, with the child made by `fork_call` (another libc's fork, say).
std::string in_child_of(pid_t (*fork_call)(), const std::function<std::string()> &body);

} // namespace recursive_lock_test
