#pragma once

// Death-test helpers: stderr expectations are regular expressions; these match text literally.

#include <string>

namespace gorvane_test {

// A regular expression (POSIX extended) that matches `text` exactly.
std::string literal_pattern(const std::string &text);

// The assertion message form the failure path writes to stderr, as a literal pattern.
std::string assertion_pattern(const std::string &message, const char *condition, const char *file, int line);

} // namespace gorvane_test
