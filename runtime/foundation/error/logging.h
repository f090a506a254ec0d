#pragma once

// Logging: a message with a level and a system name goes, as one unit under the log lock, to the
// console ("[system] message\n"; errors on stderr in dark red, warnings in dark yellow, colours only
// on a terminal), to the debugger when one is attached, to the file log as
// "hh:mm:ss.mmm [system] message\n" when it exists, and as a JSON message to the console server's
// clients when it exists. Warnings, errors and commands carry the thread's error context; on the
// main thread up to MAX_LOG_DECORATORS decorators may add to a message.

namespace gorvane {

class DynamicConfigValue;
class StringStream;

namespace logging {

enum Level
{
	INFO = 0,
	WARNING = 1,
	ERROR = 2,
	COMMAND = 3
};

constexpr unsigned MAX_LOG_DECORATORS = 4;

typedef void (*LogDecorator)(DynamicConfigValue &message, StringStream &text, void *user_data);

void info(const char *system, const char *message);
void warning(const char *system, const char *message);
void error(const char *system, const char *message);

// Builds the message object and sends it to all outputs and all console clients.
void log(int level, const char *system, const char *message);
// Sends a finished message object to all outputs; client -1 means every console client.
void log_message(int level, DynamicConfigValue &message, int client);
// The reply to a console command: an info message marked "command_output", for one client.
void command_output(const char *text, int client);

// Asserts that fewer than MAX_LOG_DECORATORS are registered.
void add_log_decorator(LogDecorator callback, void *user_data);
// Removes the first entry with this callback (the last entry takes its place).
void remove_log_decorator(LogDecorator callback);
// Calls every decorator in table order under the decorator lock.
void call_log_decorator_callbacks(DynamicConfigValue &message, StringStream &text);

// "Error context" and the other report sections: "\n<title>\n" 40 dashes "\n\n" and the text
// re-indented by 4.
void write_section(StringStream &out, const char *title, const char *text);

// Console colour of a level for the scope's lifetime (ANSI codes, only on a terminal).
class ScopedConsoleColor
{
public:
	explicit ScopedConsoleColor(int level);
	~ScopedConsoleColor();
	ScopedConsoleColor(const ScopedConsoleColor &) = delete;
	ScopedConsoleColor &operator=(const ScopedConsoleColor &) = delete;

private:
	int _fd;
	bool _coloured;
};

} // namespace logging
} // namespace gorvane
