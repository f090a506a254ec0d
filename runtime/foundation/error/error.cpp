#include "foundation/error/error.h"

#include "foundation/error/debugger.h"
#include "foundation/error/format.h"
#include "foundation/memory/override_new.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace gorvane {
namespace error {

namespace {

int _error_mode = 2;

const char *assertion_text(int line, const char *file, const char *condition, const char *message)
{
	if (condition)
		return format("%s\n\nAssertion failed `%s` at `%s:%i`\n", message, condition, file, line);
	return format("%s\n\nAt `%s:%i`\n", message, file, line);
}

// The report as it stands before crash reports exist: its text on the standard error stream.
void write_report(const char *text)
{
	std::fputs(text, stderr);
	std::fflush(stderr);
}

} // namespace

void report_assert(int line, const char *file, const char *condition, const char *message)
{
	const char *text = assertion_text(line, file, condition, message);
	write_report(text);
	exit_by_error_mode(text);
}

void report_assert_non_fatal(int line, const char *file, const char *condition, const char *message)
{
	write_report(assertion_text(line, file, condition, message));
}

void report_error(const char *message)
{
	write_report(message);
	exit_by_error_mode(message);
}

void report_error_at(const char *message, const char *, int, void *)
{
	report_error(message);
}

void exit_by_error_mode(const char *text)
{
	if (is_debugger_present())
		debug_break();
	// Exit-time clean-up may use the global new and delete.
	assert_on_new_delete = false;
	switch (_error_mode) {
	case 0:
		debug_break();
		return;
	case 1:
		throw std::runtime_error(text);
	case 2:
	case 4:
		std::exit(1);
	default:
		return;
	}
}

void set_error_mode(int mode) { _error_mode = mode; }

} // namespace error
} // namespace gorvane
