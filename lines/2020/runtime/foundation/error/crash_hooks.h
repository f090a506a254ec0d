#pragma once

// The parts of the crash road that belong to units built later (the crash report and its
// decorators, the console server, the id-string repository, logging, the allocator statistics
// report). Each is a function pointer with a minimal default; the later unit sets its own. The
// exit hook is the host's: it sees the full 32-bit return code, which the process status on this
// system cuts to its low 8 bits.

#include <cstdint>

namespace gorvane {

template <class T> class Array;

struct CrashHooks
{
	// Writes and distributes the crash report. Default: a time-stamped line
	// "<<Crash>>text<</Crash>>" (the system name of the kind) on the standard error stream.
	void (*report)(
		unsigned kind, const char *message, const char *text, const void *extra, unsigned extra_count);
	// Null while no console server exists; else true when it has no connections.
	bool (*console_has_no_connections)();
	// Lets the console send what it holds, for at most `seconds`. Null while no console exists.
	void (*console_update_output)(double seconds);
	// Flushes the id-string repository. Null while none exists.
	void (*flush_id_string_repository)();
	// Logs a line at error level. Default: "[system] text" on the standard error stream.
	void (*log_error)(const char *system, const char *text);
	// Appends the allocator statistics report. Default: nothing.
	void (*print_allocator_stats)(Array<char> &out);
	// Sees the full return code just before the process exits. Default: null.
	void (*exit)(uint32_t code);
};

CrashHooks &crash_hooks();

namespace crash_hooks_defaults {
void report(unsigned kind, const char *message, const char *text, const void *extra, unsigned extra_count);
void log_error(const char *system, const char *text);
} // namespace crash_hooks_defaults

} // namespace gorvane
