/*
 * Writes one crash to the log stream and into a config value object, then offers both to the crash
 * decorators, offers them to the log decorators and forwards the object to the console, in that
 * order. Decorators get pointers to the stream and the object, so what they add to the object is
 * in place before it is forwarded. The decorator table has eight slots, and its lock is held while
 * the decorators run, so an add or remove on another thread waits for the round to end.
 */
#include "foundation/error/error_report.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/crash_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

namespace {

struct DecoratorTable
{
	CriticalSection lock;
	struct Entry
	{
		CrashDecorator decorator;
		void *user;
	} entries[8] = {};
	// Entries 0 to count - 1 are valid and stand in call order.
	uint32_t count = 0;
};

DecoratorTable &decorators()
{
	// Built on first use, so a decorator can be added from another static initialiser.
	static DecoratorTable table;
	return table;
}

} // namespace

namespace error_report {

void call_crash_decorator_callbacks(
	unsigned kind, const char *message, const char *text, const void *extra, unsigned extra_count)
{
	ConsoleServer *console = ConsoleServer::instance();
	// The wait comes first, so a console that connects during it can still get the object sent at
	// the end.
	if (console && console->has_no_connections())
		console->wait_for_connection(2.0f);

	const char *system = kind == 0 ? "Lua Error" : "Crash";
	// With a null text the message is printed instead; with both null the line says "Empty
	// message" while the "error" field says "Unknown error".
	const char *report_text = text ? text : message ? message : "Empty message";
	Allocator &allocator = crash_allocator();
	LogStream stream(LOG_ERROR);
	DynamicConfigValue object(allocator);
	LogObject log_object{&allocator, &object, LOG_ERROR};
	stream.write_timestamp();
	stream.write("<<");
	stream.write(system);
	stream.write(">>");
	stream.write(report_text);
	stream.write("<</");
	stream.write(system);
	stream.write(">>\n");

	object["error"].set_string(message ? message : "Unknown error");
	object["level"].set_string("error");
	object["message"].set_string(report_text);
	object["message_type"].set_string(kind == 0 ? "lua_error" : "crash");
	object["system"].set_string(system);
	object["type"].set_string("message");

	// Lives on this stack frame like the stream and the object, so a decorator must not keep these
	// pointers after it returns.
	LogOutputs outputs{&stream, &log_object};
	{
		const CrashMessage record{&allocator, &outputs, kind, message, text, extra, extra_count};
		DecoratorTable &t = decorators();
		// Released at the end of the block, before the log decorators take their own lock, so the
		// two locks are not nested here.
		CriticalSectionHolder hold(t.lock, "error_report::call_crash_decorator_callbacks");
		for (uint32_t i = 0; i < t.count; ++i)
			t.entries[i].decorator(record, t.entries[i].user);
	}
	const LogMessage log_record{&allocator, &outputs, LOG_ERROR, text, extra, extra_count};
	logging::call_log_decorator_callbacks(log_record);
	log_object.forward_to_console_server();
}

bool add_crash_decorator(CrashDecorator decorator, void *user)
{
	DecoratorTable &t = decorators();
	CriticalSectionHolder hold(t.lock, "error_report::add_crash_decorator");
	if (t.count == 8)
		return false;
	t.entries[t.count++] = {decorator, user};
	return true;
}

void remove_crash_decorator(CrashDecorator decorator, void *user)
{
	DecoratorTable &t = decorators();
	CriticalSectionHolder hold(t.lock, "error_report::remove_crash_decorator");
	// Removes the first match only, so a pair added twice must be removed twice. Later entries
	// move down to keep the call order: A, B, C without B becomes A, C.
	for (uint32_t i = 0; i < t.count; ++i) {
		if (t.entries[i].decorator == decorator && t.entries[i].user == user) {
			for (uint32_t j = i + 1; j < t.count; ++j)
				t.entries[j - 1] = t.entries[j];
			--t.count;
			return;
		}
	}
}

} // namespace error_report
} // namespace gorvane
