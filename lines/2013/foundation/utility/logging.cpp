/*
 * Sends each message to a standard stream, an attached debugger, the log file and the console
 * server, in that order, under one lock so that lines logged here by different threads don't mix.
 * The formatting functions expand into a stack buffer first and then join the path of the
 * plain-text ones; write_file_line goes to the log file alone.
 */
#include "foundation/utility/logging.h"

#include "foundation/error/outputs.h"
#include "foundation/thread/critical_section.h"
#include "foundation/utility/system.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace gorvane {
namespace logging {
namespace {

constexpr size_t MESSAGE_BYTES = 32768;

CriticalSection &logging_lock()
{
	// Made on first use, so logging also works while other files' statics are being initialised.
	static CriticalSection lock;
	return lock;
}

// Both callers hold the logging lock.
void file_step(const char *system, const char *message)
{
	const outputs::FileLogOutput *file_log = outputs::file_log();
	if (!file_log)
		return;
	char stamp[13];
	time_stamp(stamp);
	// Beside a full message of 32767 bytes there is room for a system name of 47; a longer line is
	// cut.
	char line[MESSAGE_BYTES + 64];
	std::snprintf(line, sizeof line, "%s [%s] %s\n", stamp, system, message);
	file_log->write_line(line);
}

void log_formatted(const char *level, const char *system, const char *format, va_list args)
{
	char message[MESSAGE_BYTES];
	std::vsnprintf(message, sizeof message, format, args);
	// The expanded text travels on as data for %s, so percent signs in it aren't expanded again.
	log(level, system, message);
}

} // namespace

void log(const char *level, const char *system, const char *message)
{
	CriticalSectionHolder hold(logging_lock());
	const bool is_error = level[0] == 'e' && std::string_view(level) == "error";
	FILE *stream = is_error ? stderr : stdout;
	std::fprintf(stream, "[%s] %s\n", system, message);
	std::fflush(stream);
	if (system::debugger_attached()) {
		for (const char *piece : {level, " [", system, "] ", message, "\n"})
			system::debugger_output(piece);
	}
	file_step(system, message);
	// Still under the lock, so the server's send_log must not wait for a thread that is logging.
	if (const outputs::ConsoleServerOutput *server = outputs::console_server())
		server->send_log(level, system, message);
}

// A macro, because va_start has to run in the variadic function itself and name its last
// parameter, `format`.
#define GV_LOG_FORMATTED(level, system) \
	va_list args; \
	va_start(args, format); \
	log_formatted(level, system, format, args); \
	va_end(args)

void info(const char *system, const char *format, ...) { GV_LOG_FORMATTED("info", system); }
void warning(const char *system, const char *format, ...) { GV_LOG_FORMATTED("warning", system); }
void error(const char *system, const char *format, ...) { GV_LOG_FORMATTED("error", system); }
void command(const char *format, ...) { GV_LOG_FORMATTED("command", ""); }

#undef GV_LOG_FORMATTED

void info_text(const char *system, const char *message) { log("info", system, message); }
void warning_text(const char *system, const char *message) { log("warning", system, message); }
void error_text(const char *system, const char *message) { log("error", system, message); }
void command_text(const char *message) { log("command", "", message); }

void write_file_line(const char *system, const char *message)
{
	CriticalSectionHolder hold(logging_lock());
	file_step(system, message);
}

void write_file_linef(const char *system, const char *format, ...)
{
	char message[MESSAGE_BYTES];
	va_list args;
	va_start(args, format);
	std::vsnprintf(message, sizeof message, format, args);
	va_end(args);
	write_file_line(system, message);
}

void time_stamp(char *buffer)
{
	const system::LocalTime now = system::local_time();
	// The remainders hold the text to 12 characters, such as 09:05:07.042, which with the
	// terminator fill the 13 bytes.
	std::snprintf(buffer, 13, "%02u:%02u:%02u.%03u", now.hour % 100, now.minute % 100, now.second % 100,
		now.millisecond % 1000);
}

} // namespace logging
} // namespace gorvane
