#pragma once

// Logging: every call writes one line (see log_stream.h), builds a message object
// { type = "message", level, system, message } in scratch memory, offers both to the log
// decorators and sends the object to the console server's clients when a console server exists.
// There is no file log. Any thread may log; decorators run one at a time under their lock.

#include <cstdint>

#include "foundation/error/log_stream.h"

namespace gorvane {

class Allocator;
class DynamicConfigValue;

struct LogObject
{
	void fill(uint32_t level, const char *system, const char *message);
	void forward_to_console_server();

	Allocator *_allocator;
	DynamicConfigValue *_object;
	uint32_t _level;
};

struct LogOutputs
{
	LogStream *stream;
	LogObject *object;
};

struct LogMessage
{
	Allocator *allocator;
	LogOutputs *outputs;
	uint32_t level;
	const char *message;
	const void *extra;
	uint32_t extra_count;
};

typedef void (*LogDecorator)(const LogMessage &message, void *user);

namespace logging {

void log(uint32_t level, const char *system, const char *message);
void error(const char *system, const char *message);
void log_undecorated(uint32_t level, const char *system, const char *message);
void info_undecorated(const char *system, const char *message);
void call_log_decorator_callbacks(const LogMessage &message);

// At most 8; false when the table is full.
bool add_log_decorator(LogDecorator decorator, void *user);
void remove_log_decorator(LogDecorator decorator, void *user);

// Set by the console server while one exists: sends a message object to its clients.
typedef void (*ConsoleForwarder)(DynamicConfigValue &object, Allocator &allocator);
void set_console_forwarder(ConsoleForwarder forwarder);

} // namespace logging
} // namespace gorvane
