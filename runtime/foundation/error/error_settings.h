#pragma once

// What every crash report says about the program, and the crash path's ends. The setters store
// pointers, not copies: the texts must outlive every report.

namespace gorvane {
namespace error {

typedef void (*PreCrashCallback)(const char *error, void *context);

// Ignored when the text is empty. Default "(no build identifier)".
void set_build_identifier(const char *text);
const char *build_identifier();
// Ignored when the text is empty. Default "(no product version)".
void set_product_version(const char *text);
const char *product_version();
// Null switches the "System Information" section off.
void set_system_information(const char *text);
const char *system_information();
// How long a report waits for a console client to connect (default 2.0 s).
void set_connection_timeout(float seconds);
float connection_timeout();
// Runs once, at the start of the next report (null clears it).
void set_pre_crash_callback(PreCrashCallback callback);
PreCrashCallback take_pre_crash_callback();

// Flushes the file log and lets the console server flush for `seconds`, when they exist.
void flush_outputs(float seconds);
// Ends the process with code 1 without a report (outputs flushed, callbacks run). Never returns.
[[noreturn]] void fatal_exit();
// Writes "Fatal Error!" and the text to stderr (the message box of this platform), then fatal_exit.
[[noreturn]] void fatal_error_box(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace error
} // namespace gorvane
