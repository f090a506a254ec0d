#pragma once

// Test bodies run in a forked child, as another user where a case needs one.

#include <sys/types.h>

#include <functional>

namespace test_support {

// The user nobody (and its group).
constexpr uid_t NOBODY = 65534;

// Runs `body` in a child process, as `uid` (and its group) unless -1; its exit code, 120 when the
// user could not be taken, -1 when it died of a signal, -2 when it could not be started.
int in_child(const std::function<int()> &body, uid_t uid = uid_t(-1));

} // namespace test_support
