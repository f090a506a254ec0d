/*
 * Builds log messages as config objects and sends them to the console, the file log and the
 * console server. log and command_output build the object; log_message, which crash reports call
 * directly, passes it to the outputs. The log lock is taken again at each step from log down to
 * write_file_line, so it must be one that the same thread can take repeatedly; the outer hold
 * keeps the output of one message together. Decorators have their own table and lock.
 */
#include "foundation/error/logging.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/assert.h"
#include "foundation/error/debugger.h"
#include "foundation/error/error_context.h"
#include "foundation/error/lasting_lock.h"
#include "foundation/error/outputs.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console.h"
#include "foundation/network/console_server.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/thread_manager.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace gorvane {
namespace logging {

namespace {

LastingLock _log_lock_storage;
CriticalSection &_log_lock = _log_lock_storage.lock;
LastingLock _decorator_lock_storage;
CriticalSection &_decorator_lock = _decorator_lock_storage.lock;

struct Decorator
{
	LogDecorator callback;
	void *user_data;
};
Decorator _log_decorators[MAX_LOG_DECORATORS];
unsigned _num_log_decorators = 0;

// Indexed by Level, so the order must match that enum.
const char *const LEVEL_NAMES[] = {"info", "warning", "error", "command"};

const char *level_name(int level) { return level >= 0 && level <= 3 ? LEVEL_NAMES[level] : ""; }

const char *text_member(const DynamicConfigValue &message, const char *key)
{
	const DynamicConfigValue *v = message.find(key);
	return v && v->is_string() ? v->to_string_unsafe() : "";
}

// "%02u:%02u:%02u.%03u" local time of day.
void time_stamp(char (&out)[13])
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	tm local;
	localtime_r(&now.tv_sec, &local);
	// The modulo keeps hour, minute and second to two digits, so twelve characters and the
	// terminator fill out exactly: 9:05:03 and 7500000 ns give 09:05:03.007.
	snprintf(out, sizeof out, "%02u:%02u:%02u.%03u", unsigned(local.tm_hour) % 100u,
		unsigned(local.tm_min) % 100u, unsigned(local.tm_sec) % 100u, unsigned(now.tv_nsec / 1000000));
}

void write_file_line(const char *system, const char *message)
{
	CriticalSectionHolder hold(_log_lock);
	const outputs::FileLog *file = outputs::file_log();
	if (!file)
		return;
	char stamp[13];
	time_stamp(stamp);
	// In pieces, so a line needs no scratch memory (a crash report may be logging it).
	const char *pieces[] = {stamp, " [", system, "] ", message, "\n"};
	for (const char *piece : pieces)
		file->write(piece);
}

bool on_main_thread() { return is_main_thread(false); }

} // namespace

ScopedConsoleColor::ScopedConsoleColor(int level)
	: _fd(level == ERROR ? STDERR_FILENO : STDOUT_FILENO), _coloured(false)
{
	const char *colour = level == WARNING ? "\x1b[33m" : level == ERROR ? "\x1b[31m" : nullptr;
	if (!colour || !isatty(_fd))
		return;
	// Text already buffered by stdio must come out before the raw write, or it would appear in the
	// new colour.
	fflush(level == ERROR ? stderr : stdout);
	ssize_t written = ::write(_fd, colour, 5);
	// Only a complete five-byte sequence counts; the destructor then resets the colour.
	_coloured = written == 5;
}

ScopedConsoleColor::~ScopedConsoleColor()
{
	if (!_coloured)
		return;
	// The coloured text may still sit in the stdio buffer; without this flush the reset would
	// overtake it.
	fflush(_fd == STDERR_FILENO ? stderr : stdout);
	ssize_t written = ::write(_fd, "\x1b[0m", 4);
	(void)written;
}

void write_section(StringStream &out, const char *title, const char *text)
{
	out << '\n' << title << '\n' << "----------------------------------------\n" << '\n';
	reindent_text(out, 4, text);
}

void info(const char *system, const char *message) { log(INFO, system, message); }
void warning(const char *system, const char *message) { log(WARNING, system, message); }
void error(const char *system, const char *message) { log(ERROR, system, message); }

void log(int level, const char *system, const char *message)
{
	CriticalSectionHolder hold(_log_lock);
	TempAllocator<256> ta;
	DynamicConfigValue m(ta);
	StringStream text(ta);
	// A null system is left out here; log_message fills in an empty string.
	if (system)
		m["system"] = system;
	if (message) {
		m["message"] = message;
		text << message << '\n';
	}
	// Info messages skip the context and the decorators, so their decorated text is just the
	// message and a line break.
	if (level >= 1) {
		StringStream context(ta);
		error_context::fill_report(m["error_context"], context);
		if (context.size() > 0)
			write_section(text, "Error context", context.c_str());
		// Decorators run here only on the main thread, whereas a crash report calls them from
		// whichever thread failed.
		if (on_main_thread())
			call_log_decorator_callbacks(m, text);
	}
	// The console and the file print only message; the context section and the decorators' text
	// reach console clients through this member.
	m["decorated_message"] = text.c_str();
	log_message(level, m, -1);
}

void log_message(int level, DynamicConfigValue &message, int client)
{
	CriticalSectionHolder hold(_log_lock);
	message["type"] = "message";
	message["level"] = level_name(level);
	// A caller such as a crash report may give no system; the line then starts with empty
	// brackets.
	if (!message["system"].is_string())
		message["system"] = "";
	const char *system = text_member(message, "system");
	const char *text = text_member(message, "message");
	{
		ScopedConsoleColor colour(level);
		print_to_console(unsigned(level), "[%s] %s\n", system, text);
	}
	// Debugger output has no receiver on this platform; the text went to the console above.
	write_file_line(system, text);
	if (ConsoleServer *server = ConsoleServer::instance())
		server->send_and_pump(message, client);
}

void command_output(const char *text, int client)
{
	CriticalSectionHolder hold(_log_lock);
	TempAllocator<256> ta;
	DynamicConfigValue m(ta);
	m["message"] = text;
	m["message_type"] = "command_output";
	log_message(INFO, m, client);
}

void add_log_decorator(LogDecorator callback, void *user_data)
{
	GV_ASSERT(_num_log_decorators < MAX_LOG_DECORATORS);
	CriticalSectionHolder hold(_decorator_lock);
	_log_decorators[_num_log_decorators++] = {callback, user_data};
}

void remove_log_decorator(LogDecorator callback)
{
	CriticalSectionHolder hold(_decorator_lock);
	for (unsigned i = 0; i < _num_log_decorators; ++i) {
		if (_log_decorators[i].callback != callback)
			continue;
		_log_decorators[i] = _log_decorators[--_num_log_decorators];
		return;
	}
}

void call_log_decorator_callbacks(DynamicConfigValue &message, StringStream &text)
{
	// A decorator must not log a warning, error or command on the main thread, because log would
	// call the decorators again from inside it.
	CriticalSectionHolder hold(_decorator_lock);
	for (unsigned i = 0; i < _num_log_decorators; ++i)
		_log_decorators[i].callback(message, text, _log_decorators[i].user_data);
}

} // namespace logging
} // namespace gorvane
