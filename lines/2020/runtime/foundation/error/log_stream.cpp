/*
 * Writes each piece of a log line to a C stream at once and gathers the same text in a fixed
 * buffer for the debugger. The constructor picks the C stream and asks whether a debugger is
 * attached; the destructor hands over what the buffer still holds and flushes the C stream. In
 * between, append passes a piece on whenever the buffer fills up.
 */
#include "foundation/error/log_stream.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "foundation/error/assert.h"
#include "foundation/error/process.h"

namespace gorvane {

namespace log_levels {

const char *name(uint32_t level)
{
	static const char *const names[] = {"info", "warning", "error", "command"};
	// The mask keeps the index inside the table: level 5 gives "warning".
	return names[level & 3];
}

const char *prefix(uint32_t level)
{
	static const char *const prefixes[] = {"info:", "warning:", "error:  ", "command:"};
	return prefixes[level & 3];
}

} // namespace log_levels

namespace {
void no_debugger_output(const char *) {}
} // namespace

DebuggerOutput &debugger_output()
{
	static DebuggerOutput output = {process::debugger_attached, no_debugger_output};
	return output;
}

void DebugOutputBuffer::append(const char *text)
{
	if (!_attached || !text)
		return;
	while (true) {
		const uint64_t room = CAPACITY - _length;
		// _length is at most 8191, so room is at least 1, and n < room means the terminator fits
		// too. With 8190 characters held, room is 2: one more character fits, a longer text is
		// split.
		const size_t n = strnlen(text, room);
		if (n < room) {
			std::memcpy(_text + _length, text, n + 1);
			_length += n;
			return;
		}
		// Full: the last copied character gives way to the terminator and starts the next piece.
		std::memcpy(_text + _length, text, room - 1);
		_text[CAPACITY - 1] = 0;
		_length = CAPACITY - 1;
		text += room - 1;
		flush();
	}
}

void DebugOutputBuffer::flush()
{
	if (_length == 0)
		return;
	debugger_output().write(_text);
	_length = 0;
	_text[0] = 0;
}

LogStream::LogStream(uint32_t channel) : _file(channel == LOG_ERROR ? stderr : stdout)
{
	// Asked once per stream, so a debugger that attaches later gets nothing of this line.
	_debug_output._attached = debugger_output().attached();
}

LogStream::~LogStream()
{
	_debug_output.flush();
	std::fflush(_file);
}

void LogStream::write(const char *text)
{
	// The text must not be null here, although append accepts null; write_line replaces null texts
	// before it calls.
	std::fputs(text, _file);
	_debug_output.append(text);
}

void LogStream::write_timestamp()
{
	timespec now;
	if (clock_gettime(CLOCK_REALTIME, &now) != 0)
		return;
	tm local;
	if (!localtime_r(&now.tv_sec, &local))
		return;
	// tv_nsec stays below 1000000000, so the division gives 0 to 999 and fits three digits.
	implementation::printf(*this, "%02u:%02u:%02u.%03u ", unsigned(local.tm_hour), unsigned(local.tm_min),
		unsigned(local.tm_sec), unsigned(now.tv_nsec / 1000000));
}

void LogStream::write_line(uint32_t level, const char *system, const char *message)
{
	write_timestamp();
	if (level > 0) {
		write(log_levels::prefix(level));
		write(" ");
	}
	write("[");
	write(system ? system : "");
	write("] ");
	write(message ? message : "");
	write("\n");
}

namespace implementation {

void printf(LogStream &stream, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	std::vfprintf(stream._file, format, args);
	va_end(args);
	if (!stream._debug_output._attached)
		return;
	char buffer[1024] = {0};
	// The list is started again because vfprintf has used up the first one.
	va_start(args, format);
	const int count = std::vsnprintf(buffer, sizeof(buffer), format, args);
	va_end(args);
	// 1023 characters are the most that fit with the terminator. The C stream already has the
	// whole text, so only the debugger's copy is bound by this limit.
	if (count < 0 || count >= int(sizeof(buffer)))
		error::report_assert(114, "gorvane::implementation::printf", "error/log_stream",
			"!(count < 0 || count >= sizeof(buffer))",
			error::format(
				"An error occured, The printf buffer might not be large enough, please increase the "
				"size, size needed: %i",
				count));
	stream._debug_output.append(buffer);
}

} // namespace implementation

} // namespace gorvane
