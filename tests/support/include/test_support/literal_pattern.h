#pragma once

// Death-test helpers: GoogleTest reads stderr expectations as regular expressions; these match
// text literally.

#include <string>

namespace test_support {

// A regular expression (POSIX extended) that matches `text` exactly.
std::string literal_pattern(const std::string &text);

// The assertion report written to stderr, as a literal pattern: the message, a blank line, then
// "Assertion failed `condition` at `file:line`" (or "At `file:line`" when condition is null).
std::string assertion_pattern(const std::string &message, const char *condition, const char *file, int line);

// The same for an assertion raised inside a library, where the test does not know (and should not
// pin) the line: any path ending in `file_name`, any line.
std::string library_assertion_pattern(
	const std::string &message, const char *condition, const char *file_name);

} // namespace test_support
