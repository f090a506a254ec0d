#pragma once

// The foundation's way of failing. Every precondition is an assertion (see assert.h) that ends in
// report_assert; unrecoverable errors that are not assertions take report_error. What happens at the
// end of a fatal report is decided by the process-wide error mode:
//   0  break into the debugger and return      2  exit with code 1 (the default)
//   1  throw std::runtime_error(report text)   4  exit with code 1, no message box
//   any other value: return to the caller.

namespace gorvane {
namespace error {

// The assertion entry. `condition` may be null (a message-only assertion); `message` is
// "Assertion failed" or a text from format(). Returns only when the error mode lets it.
void report_assert(int line, const char *file, const char *condition, const char *message);

// As report_assert, but never applies the error mode.
void report_assert_non_fatal(int line, const char *file, const char *condition, const char *message);

// A fatal report whose whole text is `message`.
void report_error(const char *message);

// As report_error; `file`, `line` and `context` go to the crash report only.
void report_error_at(const char *message, const char *file, int line, void *context);

// Applies the error mode to a finished report text.
void exit_by_error_mode(const char *text);

// Stores the error mode; meant to be set once at start-up.
void set_error_mode(int mode);

} // namespace error
} // namespace gorvane
