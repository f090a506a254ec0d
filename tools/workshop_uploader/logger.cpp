/*
 * Formats each message into a shared ring and, while echo is on, prints it to standard output and
 * hands a second, length-limited copy to the debugger output. The log functions differ only in the
 * Level they give to emit, which formats before it looks at the echo flag, so the ring position
 * moves even for messages that are not shown. Position, flag, clock and output hook are plain
 * globals without a lock, so calls must not overlap between threads.
 */
#include "logger.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace workshop_uploader {
namespace {

bool g_echo = false;
char g_ring[kRingSize];
uint32_t g_position = 0;
LogClock g_clock = nullptr;
DebugOutput g_debug_output = nullptr;

bool debugger_attached()
{
	FILE *status = std::fopen("/proc/self/status", "r");
	if (!status)
		return false;
	char line[256];
	int tracer = 0;
	while (std::fgets(line, sizeof line, status)) {
		if (std::sscanf(line, "TracerPid: %d", &tracer) == 1)
			break;
	}
	std::fclose(status);
	return tracer != 0;
}

// The debugger output has no Linux twin: lines go to stderr, and only while a debugger is attached.
void default_debug_output(const char *line)
{
	// Looked up once, at the first line sent here; a debugger attached later is not noticed.
	static const bool attached = debugger_attached();
	if (attached)
		std::fputs(line, stderr);
}

std::time_t now() { return g_clock ? g_clock() : std::time(nullptr); }

void stamp(char (&out)[200], const char *format)
{
	out[0] = '\0';
	if (!format)
		return;
	std::time_t time = now();
	std::tm local{};
	localtime_r(&time, &local);
	// strftime returns 0 when the result does not fit and then leaves the buffer unspecified, so
	// it is emptied again.
	if (std::strftime(out, sizeof out, format, &local) == 0)
		out[0] = '\0';
}

// The decoration of one level: the stamp's strftime format (none for plain) and the two line
// forms, each taking the stamp and the text.
struct Level
{
	const char *_stamp;
	const char *_console;
	const char *_debugger;
};

const Level kPlain{nullptr, "%s%s\n", "%s%s\n"};
const Level kInfo{"%d/%m/%y %H:%M", "%s [Info]: %s\n", "%s [Info]: %s\n"};
const Level kError{"%X", "%s[ERROR]: %s\n", "%s [ERROR]: %s\n"}; // no space on the console

void emit(const Level &level, const char *format, va_list arguments)
{
	const char *text = format_message(format, arguments);
	if (!g_echo)
		return;
	char when[200];
	stamp(when, level._stamp);
	std::printf(level._console, when, text);
	std::fflush(stdout);
	char line[kDebugLineSize];
	// Cuts the line to 254 characters plus terminator, which can lose the final newline; the
	// console line above is not cut by this.
	std::snprintf(line, sizeof line, level._debugger, when, text);
	(g_debug_output ? g_debug_output : default_debug_output)(line);
}

} // namespace

void set_echo(bool flag) { g_echo = flag; }

const char *format_message(const char *format, va_list arguments)
{
	char *text = g_ring + g_position;
	size_t room = kRingSize - g_position;
	text[0] = '\0';
	int length = std::vsnprintf(text, room, format, arguments);
	// vsnprintf returns the length the whole text needed, even when it was cut. From 4000, a
	// 200-character message gives 4200 % 4096 = 104. The terminator is not counted, so the next
	// message starts on top of it: use the returned text before formatting another.
	g_position = (length < 0 ? g_position - 1 : g_position + uint32_t(length)) % kRingWrap;
	return text;
}

void log_plain(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	emit(kPlain, format, arguments);
	va_end(arguments);
}

void log_info(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	emit(kInfo, format, arguments);
	va_end(arguments);
}

void log_error(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	emit(kError, format, arguments);
	va_end(arguments);
}

uint32_t ring_position() { return g_position; }

void set_ring_position(uint32_t position)
{
	assert(position < kRingWrap);
	g_position = position;
}

void set_log_clock(LogClock clock) { g_clock = clock; }

void set_debug_output(DebugOutput output) { g_debug_output = output; }

} // namespace workshop_uploader
