#include "foundation/error/error.h"

#include <fenv.h>
#include <time.h>

#include <atomic>
#include <stdexcept>

#include "foundation/error/crash_hooks.h"
#include "foundation/error/deadlock_detector.h"
#include "foundation/error/process.h"
#include "foundation/error/return_codes.h"
#include "foundation/memory/override_new.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {
namespace error {

namespace {

constexpr unsigned MAX_CRASH_CALLBACKS = 8;

struct CrashCallbackEntry
{
	CrashCallback callback;
	void *user;
};

std::atomic<uint32_t> mode{EXIT};
std::atomic<uint8_t> crash_counter{0};
thread_local uint8_t thread_crash_count = 0;
// Set when the running report has ended without ending the process (the modes that return or
// throw). Until then a thread that lost the race for the report waits in the modes that exit: it
// is clear from before the owner takes the report, so no loser can slip past a report that has
// just begun.
std::atomic<bool> report_ended{false};

CriticalSection &crash_callback_lock() { return process_section<ProcessSection::CRASH_CALLBACKS>(); }
CrashCallbackEntry crash_callbacks[MAX_CRASH_CALLBACKS];
uint32_t crash_callback_count = 0;

const char *default_text(unsigned kind)
{
	switch (kind) {
	case 0: return "Crash due unknown LUA crash";
	case 1: return "Crash due unknown engine crash";
	case 2: return "Crash due unknown memory crash";
	default: return "Crash due unknown reason.";
	}
}

bool mode_exits(uint32_t m) { return m == EXIT || m == EXIT_WITHOUT_BOX; }

// A thread that lost the race for the report: in the exiting modes the owner is about to end the
// process, and returning would carry on past a failed check, so wait for the end.
void wait_for_owner_to_exit()
{
	const timespec step = {0, 10 * 1000 * 1000};
	while (!report_ended.load() && mode_exits(mode.load()))
		nanosleep(&step, nullptr);
}

void run_crash_callbacks()
{
	CriticalSectionHolder hold(crash_callback_lock());
	for (uint32_t i = 0; i < crash_callback_count; ++i)
		crash_callbacks[i].callback(crash_callbacks[i].user);
}

bool box_allowed()
{
	if (mode.load() == EXIT_WITHOUT_BOX || process::debugger_attached())
		return false;
	bool (*no_connections)() = crash_hooks().console_has_no_connections;
	return !no_connections || no_connections();
}

void call_crash_callbacks(
	unsigned kind, const char *message, const char *text, const void *extra, unsigned extra_count)
{
	deadlock_detector::PauseScope pause;
	const uint8_t previous = crash_counter.fetch_add(1);
	if (previous != 0 && thread_crash_count == 0) {
		wait_for_owner_to_exit();
		return;
	}
	const uint8_t nesting = ++thread_crash_count;
	report_ended.store(false);
	if (nesting >= 3) {
		exit_by_error_mode("Crash in crash handler");
		report_ended.store(true);
		return;
	}
	if (nesting == 2)
		crash_hooks().log_error("Crash", "Crash in crash handler!\n\n");
	if (crash_hooks().flush_id_string_repository)
		crash_hooks().flush_id_string_repository();
	feclearexcept(FE_ALL_EXCEPT);
	crash_hooks().report(kind, message, text, extra, extra_count);
	run_crash_callbacks();
	const char *final_text = text ? text : message ? message : default_text(kind);
	if (box_allowed())
		fatal_error_box("%s", final_text);
	// A throwing mode leaves by the exception; the report has ended either way.
	struct Finished
	{
		~Finished() { report_ended.store(true); }
	} finished;
	exit_by_error_mode(final_text);
}

} // namespace

void report_assert(
	int line, const char *function, const char *file, const char *condition, const char *message)
{
	const char *text = condition
		? format("%s\n\nAssertion failed `%s` at `%s:%i` in function `%s`\n", message, condition, file, line,
			  function)
		: format("%s\n\nAt `%s:%i` in function `%s`\n", message, file, line, function);
	call_crash_callbacks(1, message, text, nullptr, 0);
}

void report_error_at(int line, const char *function, const char *file, const char *, const char *message)
{
	const char *text = format("%s\n\nAt `%s:%i` in function `%s`\n", message, file, line, function);
	call_crash_callbacks(2, message, text, nullptr, 0);
}

void exit_by_error_mode(const char *text)
{
	if (crash_hooks().console_update_output)
		crash_hooks().console_update_output(2.0);
	if (process::debugger_attached())
		process::breakpoint();
	new_delete_trap::set_enabled(false);
	switch (mode.load()) {
	case BREAK_AND_RETURN: process::breakpoint(); return;
	case EXIT:
	case EXIT_WITHOUT_BOX: process::exit(ReturnCode::fatal_exit_code());
	case THROW: throw std::runtime_error(text);
	default: return;
	}
}

uint32_t error_mode() { return mode.load(); }

void set_error_mode(uint32_t m) { mode.store(m); }

bool add_crash_callback(CrashCallback callback, void *user)
{
	CriticalSectionHolder hold(crash_callback_lock());
	if (crash_callback_count == MAX_CRASH_CALLBACKS)
		return false;
	crash_callbacks[crash_callback_count++] = {callback, user};
	return true;
}

bool crash_reported() { return crash_counter.load() != 0; }

void reset_crash_state()
{
	crash_counter.store(0);
	thread_crash_count = 0;
	report_ended.store(false);
}

} // namespace error
} // namespace gorvane
