/*
 * Keeps the texts and settings that crash reports read, and holds the last steps before the
 * process ends. fatal_error_box prints its text and hands over to fatal_exit, which flushes the
 * outputs, closes the file log, runs the decorators and crash callbacks, and exits.
 */
#include "foundation/error/error_settings.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/crash_allocator.h"
#include "foundation/error/debugger.h"
#include "foundation/error/error_report.h"
#include "foundation/error/outputs.h"
#include "foundation/memory/override_new.h"
#include "foundation/network/console_server.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace gorvane {
namespace error {

namespace {
const char *_build_identifier = "(no build identifier)";
const char *_product_version = "(no product version)";
const char *_system_information = nullptr;
float _connection_timeout = 2.0f;
PreCrashCallback _pre_crash_callback = nullptr;
} // namespace

void set_build_identifier(const char *text)
{
	// Null or empty keeps the earlier text, so the getter never returns null and reports can use
	// it unchecked.
	if (text && text[0])
		_build_identifier = text;
}
const char *build_identifier() { return _build_identifier; }

void set_product_version(const char *text)
{
	if (text && text[0])
		_product_version = text;
}
const char *product_version() { return _product_version; }

void set_system_information(const char *text) { _system_information = text; }
const char *system_information() { return _system_information; }

void set_connection_timeout(float seconds) { _connection_timeout = seconds; }
float connection_timeout() { return _connection_timeout; }

void set_pre_crash_callback(PreCrashCallback callback) { _pre_crash_callback = callback; }

PreCrashCallback take_pre_crash_callback()
{
	PreCrashCallback callback = _pre_crash_callback;
	_pre_crash_callback = nullptr;
	return callback;
}

void flush_outputs(float seconds)
{
	if (const outputs::FileLog *file = outputs::file_log())
		file->flush();
	if (ConsoleServer *server = ConsoleServer::instance())
		server->flush(seconds);
}

void fatal_exit()
{
	flush_outputs(2.0f);
	// Destroying the log also unregisters it, so what the callbacks below log can reach the
	// console but no longer the file.
	if (const outputs::FileLog *file = outputs::file_log())
		file->destroy();
	{
		// Report and text are thrown away; the callbacks run for their side effects. The block
		// releases both first, since std::exit does not unwind the stack.
		CrashAllocator ca;
		DynamicConfigValue report(ca);
		StringStream text(ca);
		error_report::call_crash_decorator_callbacks(report, text);
	}
	if (is_debugger_present())
		debug_break();
	// std::exit runs static destructors, which may still use new and delete; the assertion must
	// not fire on them.
	assert_on_new_delete = false;
	std::exit(1);
}

void fatal_error_box(const char *format, ...)
{
	// The message box of this platform: title and text on stderr, no wait for a user.
	std::fputs("Fatal Error!\n", stderr);
	va_list args;
	va_start(args, format);
	std::vfprintf(stderr, format, args);
	va_end(args);
	std::fputc('\n', stderr);
	std::fflush(stderr);
	fatal_exit();
}

} // namespace error
} // namespace gorvane
