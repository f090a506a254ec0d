#pragma once

// The assertion handler and the process-wide error settings.
//
// error::report_assert composes "Error in <file>:<line>, build <id>\n\n" and the message, logs them
// (system "Crash"), shows the "Fatal Error!" box when no console server exists and the mode is not
// NO_BOX_EXIT, runs the crash callbacks and ends by the error mode:
//   BREAK (0)        break into an attached debugger and return
//   THROW (1)        throw std::runtime_error carrying the message (no box ends the process first)
//   EXIT (2)         exit code 1 (the default)
//   NO_BOX_EXIT (4)  exit code 1 without the box
//   any other        return
// A report begun inside a report logs "Crash in crash handler!"; a third level ends at once. The
// nesting count and the handler's lock are given back whenever a report returns or throws, so a
// later report of a returning mode starts again at level one.

#include <cstdint>

namespace gorvane {
namespace error {

enum ErrorMode : int32_t
{
	BREAK = 0,
	THROW = 1,
	EXIT = 2,
	NO_BOX_EXIT = 4,
};

void report_assert(int32_t line, const char *file, const char *format, ...)
	__attribute__((format(printf, 3, 4)));

void set_error_mode(int32_t mode);
int32_t error_mode();
void set_connection_wait(float seconds);
// An empty text keeps the present identifier.
void set_build_identifier(const char *text);
const char *build_identifier();
// Not copied.
void set_system_information(const char *text);

typedef void (*PreCrashCallback)(const char *message, int reserved);
// Runs once, for the next report only.
void set_pre_crash_callback(PreCrashCallback callback);

// Four slots, each a function and 8 bytes of data copied in.
typedef void (*CrashCallback)(void *data);
void add_crash_callback(CrashCallback callback, const void *data8);
// Frees every slot holding the function.
void remove_crash_callback(CrashCallback callback);
void run_crash_callbacks();

void log_thread_name();
void wait_for_outputs();
void flush_file_log();
[[noreturn]] void fatal_message_box(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_exit();
void exit_by_error_mode(const char *message);

// The guard of the global new and delete operators (override_new): while set they report "Don't use
// new!" and "Don't use delete!". Nothing in the library sets it; every fatal path clears it.
bool new_delete_guard();
void set_new_delete_guard(bool on);

// The name of the calling thread, for reports; the thread manager registers it when it exists.
typedef const char *(*ThreadNameFn)();
void set_thread_name_source(ThreadNameFn source);

} // namespace error
} // namespace gorvane
