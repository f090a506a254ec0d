#pragma once

// The foundation's way of failing. Every precondition is an assertion (see assert.h) that ends in
// report_assert; unrecoverable errors that are not assertions take report_error. A report is a
// configuration object built in the crash allocator and completed by the crash report
// (error_report.h), which without a console server and outside mode 4 ends the process itself.
// Otherwise the process-wide error mode decides what happens at the end of a fatal report:
//   0  break into the debugger and return      2  exit with code 1 (the default)
//   1  throw std::runtime_error(report text)   4  exit with code 1, no message box
//   any other value: return to the caller.

namespace gorvane {

class DynamicConfigValue;

namespace error {

// The assertion entry. `condition` may be null (a message-only assertion); `message` is
// "Assertion failed" or a text from format(). Returns only when the error mode lets it.
void report_assert(int line, const char *file, const char *condition, const char *message);

// As report_assert, but never applies the error mode.
void report_assert_non_fatal(int line, const char *file, const char *condition, const char *message);

// A fatal report whose "error" is `message`.
void report_error(const char *message);

// As report_error; `file`, `line` and `context` go to the crash report only.
void report_error_at(const char *message, const char *file, int line, void *context);

// Runs the crash report on `report`, then applies the error mode to its text.
void fatal(DynamicConfigValue &report, const char *file, int line, void *context);

// Runs the crash report on `report` without applying the error mode.
void report_non_fatal(DynamicConfigValue &report, const char *file, int line, void *context);

// Applies the error mode to a finished report text. Exiting modes close the file log; modes that
// return to the caller only flush it, so later log lines are kept.
void exit_by_error_mode(const char *text);

// What a fatal report does at its end, when the crash report did not end the process itself.
// The mode stays a plain int: any value not named here returns to the caller (MODE_RETURN is one).
enum ErrorMode : int
{
	MODE_BREAK = 0, // break into an attached debugger, then return to the caller
	MODE_THROW = 1, // throw std::runtime_error carrying the report text
	MODE_EXIT = 2, // exit with code 1 (the default)
	MODE_RETURN = 3, // return to the caller
	MODE_EXIT_NO_BOX = 4, // exit with code 1; the crash report shows no message box first
};

// Stores the error mode; meant to be set once at start-up.
void set_error_mode(int mode);
int error_mode();

} // namespace error
} // namespace gorvane
