#pragma once

// The crash report, run once per crash by the crash handler before its callbacks and box:
//  - waits up to 2 s for a console connection when a console server exists but has none;
//  - writes "HH:MM:SS.mmm <<Crash>>text<</Crash>>\n" ("Lua Error" for kind 0) to the standard
//    error stream and the debugger;
//  - builds the report object { error, level = "error", message, message_type, system,
//    type = "message" } in crash_allocator, offers it to the crash decorators, then to the log
//    decorators (which see the text as received), and sends it to the console's clients.
// The console's output is flushed afterwards by the crash handler's exit road.

#include <cstdint>

#include "foundation/error/logging.h"

namespace gorvane {

struct CrashMessage
{
	Allocator *allocator;
	LogOutputs *outputs;
	uint32_t kind;
	const char *message;
	const char *text;
	const void *extra;
	uint32_t extra_count;
};

typedef void (*CrashDecorator)(const CrashMessage &message, void *user);

namespace error_report {

void call_crash_decorator_callbacks(
	unsigned kind, const char *message, const char *text, const void *extra, unsigned extra_count);

// At most 8; false when the table is full.
bool add_crash_decorator(CrashDecorator decorator, void *user);
void remove_crash_decorator(CrashDecorator decorator, void *user);

} // namespace error_report
} // namespace gorvane
