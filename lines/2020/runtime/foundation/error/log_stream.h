#pragma once

// The destination of one log line: the standard output (standard error for channel 2) and, while a
// debugger is attached, the debugger's output.
//  - A line reads "HH:MM:SS.mmm ", the level's prefix and a blank (none for info), "[system] ",
//    the message and a line feed. Null texts are written as empty texts.
//  - The debugger gets the whole line in one call when the stream is destroyed, or pieces of 8191
//    characters for longer lines.

#include <cstdint>
#include <cstdio>

namespace gorvane {

enum LogLevel : uint32_t
{
	LOG_INFO = 0,
	LOG_WARNING = 1,
	LOG_ERROR = 2,
	LOG_COMMAND = 3,
};

namespace log_levels {
// "info", "warning", "error", "command".
const char *name(uint32_t level);
// "info:", "warning:", "error:  ", "command:".
const char *prefix(uint32_t level);
} // namespace log_levels

// Where debugger output goes on this system: there is no system debugger channel, so the host (or
// a test) may give one. Whether a debugger is attached is asked of the process unless set.
struct DebuggerOutput
{
	bool (*attached)();
	void (*write)(const char *text);
};
DebuggerOutput &debugger_output();

struct DebugOutputBuffer
{
	static constexpr uint32_t CAPACITY = 8192;

	void append(const char *text);
	void flush();

	uint64_t _length = 0;
	char _text[CAPACITY] = {0};
	bool _attached = false;
};

class LogStream
{
public:
	explicit LogStream(uint32_t channel);
	~LogStream();
	LogStream(const LogStream &) = delete;
	LogStream &operator=(const LogStream &) = delete;

	void write_timestamp();
	void write_line(uint32_t level, const char *system, const char *message);
	void write(const char *text);

	std::FILE *_file;
	DebugOutputBuffer _debug_output;
};

namespace implementation {
void printf(LogStream &stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
}

} // namespace gorvane
