#pragma once

// Death-test pattern for an assertion that fails inside the library, where the test does not know
// (and should not pin) the source line.

#include <string>

namespace gorvane_test {

// Matches the assertion form for `message` and `condition` (null: the position form) raised in a
// file whose name ends in `file_name`, at any line.
std::string library_assertion_pattern(const std::string &message, const char *condition, const char *file_name);

} // namespace gorvane_test
