#include "foundation/error/error.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/crash_allocator.h"
#include "foundation/error/debugger.h"
#include "foundation/error/error_report.h"
#include "foundation/error/format.h"
#include "foundation/error/outputs.h"
#include "foundation/memory/override_new.h"

#include <cstdlib>
#include <stdexcept>

namespace gorvane {
namespace error {

namespace {

int _error_mode = MODE_EXIT;

void fill_assert_report(
	DynamicConfigValue &report, int line, const char *file, const char *condition, const char *message)
{
	report["error"] = format("%s\n", message);
	if (condition)
		report["assert"] = condition;
	report["line"] = line;
	report["file"] = file;
	if (condition)
		report["message"] =
			format("%s\n\nAssertion failed `%s` at `%s:%i`\n", message, condition, file, line);
	else
		report["message"] = format("%s\n\nAt `%s:%i`\n", message, file, line);
}

// A report whose control goes back to the caller (returning error mode, thrown exception or a
// non-fatal report) leaves the crash lock and lowers the nesting count, so that the next failure
// on any thread is reported rather than blocked or taken for a crash inside the crash handler.
struct ReturningReport
{
	~ReturningReport() { error_report::end_returning_report(); }
};

bool mode_exits(int mode) { return mode == 2 || mode == 4; }

} // namespace

void report_assert(int line, const char *file, const char *condition, const char *message)
{
	CrashAllocator ca;
	DynamicConfigValue report(ca);
	fill_assert_report(report, line, file, condition, message);
	fatal(report, nullptr, 0, nullptr);
}

void report_assert_non_fatal(int line, const char *file, const char *condition, const char *message)
{
	CrashAllocator ca;
	DynamicConfigValue report(ca);
	fill_assert_report(report, line, file, condition, message);
	report_non_fatal(report, nullptr, 0, nullptr);
}

void report_error(const char *message) { report_error_at(message, nullptr, 0, nullptr); }

void report_error_at(const char *message, const char *file, int line, void *context)
{
	CrashAllocator ca;
	DynamicConfigValue report(ca);
	report["error"] = message;
	fatal(report, file, line, context);
}

void fatal(DynamicConfigValue &report, const char *file, int line, void *context)
{
	CrashAllocator ca;
	StringStream text(ca);
	ReturningReport returning;
	error_report::report_crash(report, file, line, context, text);
	exit_by_error_mode(text.c_str());
}

void report_non_fatal(DynamicConfigValue &report, const char *file, int line, void *context)
{
	CrashAllocator ca;
	StringStream text(ca);
	ReturningReport returning;
	error_report::report_crash(report, file, line, context, text);
}

void exit_by_error_mode(const char *text)
{
	const int mode = _error_mode;
	if (const outputs::FileLog *file = outputs::file_log()) {
		if (mode_exits(mode))
			file->destroy();
		else
			file->flush();
	}
	if (is_debugger_present())
		debug_break();
	// Exit-time clean-up may use the global new and delete.
	assert_on_new_delete = false;
	switch (mode) {
	case MODE_BREAK: debug_break(); return;
	case MODE_THROW: throw std::runtime_error(text);
	case MODE_EXIT:
	case MODE_EXIT_NO_BOX: std::exit(1);
	default: return;
	}
}

void set_error_mode(int mode) { _error_mode = mode; }

int error_mode() { return _error_mode; }

} // namespace error
} // namespace gorvane
