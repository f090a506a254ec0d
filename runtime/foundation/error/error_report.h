#pragma once

// Crash reports: the second half of every fatal error. report_crash completes a report object
// (message type, build identifier, product version, thread name, error context, decorators, crash
// callbacks, system information), logs it at level error, flushes the outputs and, unless the error
// mode is 4 or a console server exists, shows it in the "Fatal Error!" box and exits with code 1.
// Reports are serialised by the recursive crash lock; a report that goes back to its caller (a
// non-fatal report, error modes 0 and 1) leaves the lock and lowers the nesting count again, so a
// later failure on any thread is reported normally. A failure inside a running report is logged as
// "Crash in crash handler!"; a third level gives up at once.

namespace gorvane {

class DynamicConfigValue;
class StringStream;

namespace error_report {

constexpr unsigned MAX_CRASH_CALLBACKS = 4;

typedef void (*CrashCallback)(void *user_data);

// Completes report into text (see above); context goes to the pre-crash callback.
void report_crash(DynamicConfigValue &report, const char *file, int line, void *context, StringStream &text);

// Asserts that fewer than MAX_CRASH_CALLBACKS are registered.
void add_crash_callback(CrashCallback callback, void *user_data);
// Removes the first entry with this callback (the last entry takes its place).
void remove_crash_callback(CrashCallback callback);
// Runs the log decorators, then every crash callback in table order.
void call_crash_decorator_callbacks(DynamicConfigValue &report, StringStream &text);
// Waits up to the connection wait for a console client, when a server exists without one.
void wait_for_console_connection();

// The end of a report that went back to its caller: leaves the crash lock, lowers the count.
void end_returning_report();

} // namespace error_report
} // namespace gorvane
