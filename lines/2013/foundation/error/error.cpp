/*
 * Reports a failed check and then ends the process, throws or goes on, as the error mode says.
 * report_assert takes a lock and counts nesting, report_body sends the message to the outputs and
 * callbacks, and exit_by_error_mode picks the ending. The switches and texts are atomics in one
 * Settings object, so their setters take no lock; the callback slots beside them have a lock of
 * their own. fatal_exit is a second way out, which ends the process whatever the mode.
 */
#include "foundation/error/error.h"

#include "foundation/error/outputs.h"
#include "foundation/thread/critical_section.h"
#include "foundation/utility/logging.h"
#include "foundation/utility/system.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace gorvane {
namespace error {
namespace {

constexpr int CRASH_CALLBACK_SLOTS = 4;

struct CrashCallbackSlot
{
	CrashCallback function;
	// The caller's 8 bytes are copied in when the callback is added, and the callback gets a
	// pointer to this copy.
	unsigned char data[8];
};

struct Settings
{
	std::atomic<int32_t> mode{EXIT};
	// Only the pointer is kept, as for the system information, so the caller's text has to stay
	// alive for as long as reports can happen.
	std::atomic<const char *> build{"(no build identifier)"};
	std::atomic<const char *> system_information{nullptr};
	std::atomic<PreCrashCallback> pre_crash{nullptr};
	std::atomic<float> connection_wait{2.0f};
	std::atomic<float> keep_alive{2.0f};
	std::atomic<uint32_t> crash_count{0};
	std::atomic<bool> new_delete_guard{false};
	std::atomic<ThreadNameFn> thread_name{nullptr};
	CrashCallbackSlot callbacks[CRASH_CALLBACK_SLOTS] = {};
};

Settings &settings()
{
	static Settings the_settings;
	return the_settings;
}

CriticalSection &crash_callback_lock()
{
	static CriticalSection lock;
	return lock;
}

CriticalSection &assertion_lock()
{
	static CriticalSection lock;
	return lock;
}

void close_file_log()
{
	if (const outputs::FileLogOutput *file_log = outputs::file_log())
		file_log->close();
}

[[noreturn]] void exit_with_code_1()
{
	std::fflush(stdout);
	std::fflush(stderr);
	// _Exit runs no atexit handlers or static destructors and need not flush stdio, hence the two
	// flushes before it.
	std::_Exit(1);
}

// Leaves the report of a returning mode: the nesting count goes down again (the lock is released
// by the caller's holder).
struct NestingLevel
{
	~NestingLevel() { --settings().crash_count; }
};

void report_body(int32_t line, const char *file, const char *message_format, va_list args)
{
	Settings &s = settings();
	if (const outputs::RepositoryOutput *repository = outputs::repository())
		repository->flush();

	char message[2048];
	std::vsnprintf(message, sizeof message, message_format, args);

	// The callback is taken out as it is read, so a nested or later report does not call it again
	// unless it is set anew.
	if (PreCrashCallback pre_crash = s.pre_crash.exchange(nullptr))
		pre_crash(message, 0);

	const outputs::ConsoleServerOutput *server = outputs::console_server();
	if (server && !server->has_connections())
		server->wait_for_connection(s.connection_wait);
	if (const outputs::ErrorContextOutput *context = outputs::error_context()) {
		if (context->has_context())
			context->log();
	}
	flush_file_log();

	char header[1024];
	std::snprintf(header, sizeof header, "Error in %s:%i, build %s\n\n", file, int(line), s.build.load());
	logging::error("Crash", "%s%s\n\n", header, message);
	flush_file_log();
	log_thread_name();
	flush_file_log();

	if (!outputs::console_server() && s.mode != NO_BOX_EXIT) {
		// Only the mode that ends the process ends it here; a returning or throwing mode shows
		// the box and goes on to its own ending.
		if (s.mode == EXIT)
			fatal_message_box("%s%s", header, message);
		// Not reached in EXIT mode: fatal_message_box leaves through fatal_exit, which runs the
		// crash callbacks itself.
		std::fprintf(stderr, "Fatal Error!\n\n%s%s\n", header, message);
	}

	run_crash_callbacks();
	flush_file_log();
	if (const char *information = s.system_information.load()) {
		logging::error("System information", "\n%s", information);
		flush_file_log();
	}
	wait_for_outputs();
	close_file_log();
	system::debug_break();
	s.new_delete_guard = false;
	exit_by_error_mode(message);
}

} // namespace

void report_assert(int32_t line, const char *file, const char *format, ...)
{
	CriticalSectionHolder hold(assertion_lock());
	Settings &s = settings();
	// The lock keeps other threads out, so a count above 1 means this thread failed a check while
	// reporting. Level 2 still gets a full report; level 3 skips report_body and goes straight to
	// the ending, which stops the recursion.
	const uint32_t level = ++s.crash_count;
	// Declared after the holder, so the count goes down before the lock is released, also when
	// THROW mode unwinds.
	NestingLevel nesting;
	if (level == 2)
		logging::error("Crash", "Crash in crash handler!\n\n");
	if (level >= 3) {
		close_file_log();
		system::debug_break();
		s.new_delete_guard = false;
		exit_by_error_mode("Crash in crash handler");
		return;
	}
	va_list args;
	va_start(args, format);
	try {
		report_body(line, file, format, args);
	} catch (...) {
		va_end(args);
		throw;
	}
	va_end(args);
}

void exit_by_error_mode(const char *message)
{
	close_file_log();
	system::debug_break();
	settings().new_delete_guard = false;
	// BREAK and unlisted modes can return, and the code after the failed check then runs on. For
	// THROW, runtime_error copies the message, which may lie in report_body's stack buffer.
	switch (settings().mode.load()) {
	case BREAK: system::debug_break(); return;
	case EXIT:
	case NO_BOX_EXIT: exit_with_code_1();
	case THROW: throw std::runtime_error(message);
	default: return;
	}
}

void set_error_mode(int32_t mode) { settings().mode = mode; }
int32_t error_mode() { return settings().mode; }
void set_connection_wait(float seconds) { settings().connection_wait = seconds; }

void set_build_identifier(const char *text)
{
	if (text && text[0])
		settings().build = text;
}

const char *build_identifier() { return settings().build; }
void set_system_information(const char *text) { settings().system_information = text; }
void set_pre_crash_callback(PreCrashCallback callback) { settings().pre_crash = callback; }

void add_crash_callback(CrashCallback callback, const void *data8)
{
	CriticalSectionHolder hold(crash_callback_lock());
	for (CrashCallbackSlot &slot : settings().callbacks) {
		if (slot.function)
			continue;
		slot.function = callback;
		std::memcpy(slot.data, data8, sizeof slot.data);
		return;
	}
	report_assert(__LINE__, __FILE__, "Assertion failed: %s\n\nToo many crash cleanup functions.", "false");
}

void remove_crash_callback(CrashCallback callback)
{
	CriticalSectionHolder hold(crash_callback_lock());
	for (CrashCallbackSlot &slot : settings().callbacks) {
		// Clears each slot with this function, whatever its data; a null function marks the slot
		// free for add_crash_callback.
		if (slot.function != callback)
			continue;
		slot.function = nullptr;
		std::memset(slot.data, 0, sizeof slot.data);
	}
}

void run_crash_callbacks()
{
	CriticalSectionHolder hold(crash_callback_lock());
	for (CrashCallbackSlot &slot : settings().callbacks) {
		if (slot.function)
			slot.function(slot.data);
	}
}

void log_thread_name()
{
	ThreadNameFn source = settings().thread_name;
	const char *name = source ? source() : "";
	if (name && name[0])
		logging::error("Crash", "In thread %s", name);
}

void wait_for_outputs()
{
	const outputs::ConsoleServerOutput *server = outputs::console_server();
	if (!server)
		return;
	const double start = system::monotonic_seconds();
	// Keeps the console server served while the last messages go out. With the default 2 seconds
	// and 100 ms sleeps that is about 20 updates at most.
	while (settings().keep_alive > system::monotonic_seconds() - start) {
		server->update_network();
		system::sleep_milliseconds(100);
	}
}

void flush_file_log()
{
	if (const outputs::FileLogOutput *file_log = outputs::file_log())
		file_log->flush();
}

void fatal_message_box(const char *format, ...)
{
	// Holds a whole report: report_body passes at most 1023 characters of header and 2047 of
	// message, 3070 together.
	char text[4096];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof text, format, args);
	va_end(args);
	// No windows here: the box's caption and text go to the error stream.
	std::fprintf(stderr, "Fatal Error!\n\n%s\n", text);
	fatal_exit();
}

void fatal_exit()
{
	wait_for_outputs();
	close_file_log();
	run_crash_callbacks();
	system::debug_break();
	settings().new_delete_guard = false;
	exit_with_code_1();
}

bool new_delete_guard() { return settings().new_delete_guard; }
void set_new_delete_guard(bool on) { settings().new_delete_guard = on; }
void set_thread_name_source(ThreadNameFn source) { settings().thread_name = source; }

} // namespace error
} // namespace gorvane
