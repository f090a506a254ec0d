#pragma once

// The fatal-error road of the library. Every failed precondition, failed system allocation and
// exhausted heap ends here:
//   report_assert / report_error_at -> call_crash_callbacks (report, callbacks, box) -> exit_by_error_mode
// Only one crash report runs in a process: the first thread to begin one owns it. In the modes
// that end the process (2 and 4) the other threads wait for the end instead of carrying on past
// their failed checks; in the modes that return they return at once.
// The crash state only moves forward (a thread that returned from a report counts its next one
// as nested), except through reset_crash_state().

#include <cstdint>

namespace gorvane {
namespace error {

// What the end of a crash report does.
enum ErrorMode : uint32_t
{
	BREAK_AND_RETURN = 0, // box, breakpoint trap, return
	THROW = 1, // box, throw std::runtime_error with the report text
	EXIT = 2, // box, exit with the fatal return code (initial)
	// 3 and 5 and above: box, return
	EXIT_WITHOUT_BOX = 4, // no box, exit with the fatal return code
};

// printf-style formatting into one of 32 rotating 2048-byte buffers. The text stays valid until 32
// further calls have been made in the process. Longer texts keep their first 1008 and last 1024
// characters around "\n\n[...]\n\n"; texts that cannot be formatted whole are cut to 2047.
const char *format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// An assertion: the text "message\n\nAssertion failed `condition` at `file:line` in function
// `function`\n" (the "At" form without a condition), reported as a crash of kind 1.
void report_assert(
	int line, const char *function, const char *file, const char *condition, const char *message);
// A memory failure (kind 2): always the "At" form, the condition is never shown.
void report_error_at(
	int line, const char *function, const char *file, const char *condition, const char *message);
// Ends a crash by the error mode.
void exit_by_error_mode(const char *text);

uint32_t error_mode();
void set_error_mode(uint32_t mode);

// Crash callbacks, run in order under their lock by every crash report. At most 8; false when full.
typedef void (*CrashCallback)(void *user);
bool add_crash_callback(CrashCallback callback, void *user);

// Forgets every crash report begun so far (the crash counter and the calling thread's count), so a
// process that recovered from a report in a returning or throwing mode reports the next one whole.
void reset_crash_state();
// True once any crash report has begun in the process.
bool crash_reported();

} // namespace error

// Shows the fatal box with the formatted text (cut to 4095 characters) and returns when closed.
void fatal_error_box(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Reports an exhausted memory source once per process (statistics report, box), then returns.
void out_of_memory();

} // namespace gorvane
