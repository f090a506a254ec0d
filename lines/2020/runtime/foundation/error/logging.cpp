/*
 * Sends one message as a text line through LogStream, as an object to the console forwarder and,
 * unless it is undecorated, as a record of both to the log decorators. The public logging calls
 * all end in log_line, which writes the line first, then runs the decorators, then forwards. The
 * decorator table is guarded by a lock, while the forwarder is a single atomic pointer.
 */
#include "foundation/error/logging.h"

#include <atomic>

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/thread_manager.h"

namespace gorvane {

namespace {

struct DecoratorEntry
{
	LogDecorator decorator;
	void *user;
};

struct DecoratorTable
{
	CriticalSection lock{profiler::make_token("Engine", "_log_decorator_funcs_cs", 0xff0000)};
	DecoratorEntry entries[8] = {};
	uint32_t count = 0;
};

DecoratorTable &decorators()
{
	static DecoratorTable table;
	return table;
}

// Null until a forwarder is set; messages then skip the forwarding step.
std::atomic<logging::ConsoleForwarder> g_console_forwarder{nullptr};

void log_line(uint32_t level, const char *system, const char *message, bool decorated)
{
	TempAllocator<4096> inline_scratch;
	Allocator *frame = threads::frame_thread_allocator();
	// A thread without a frame allocator falls back to the inline block. The scratch is declared
	// before the object, so it is destroyed after it and the object's memory lasts long enough.
	TempPoolAllocator scratch(frame ? *frame : static_cast<Allocator &>(inline_scratch));
	// Destroyed only after the decorators and the forwarder have run, so text a decorator writes
	// to it goes out with the same final flush.
	LogStream stream(level);
	DynamicConfigValue object(scratch);
	LogObject log_object{&scratch, &object, level};
	stream.write_line(level, system, message);
	log_object.fill(level, system, message);
	if (decorated) {
		LogOutputs outputs{&stream, &log_object};
		const LogMessage record{&scratch, &outputs, level, message, nullptr, 0};
		logging::call_log_decorator_callbacks(record);
	}
	log_object.forward_to_console_server();
}

} // namespace

void LogObject::fill(uint32_t level, const char *system, const char *message)
{
	// _object must be set before this call. Null texts become empty strings, so the four fields
	// are present in either case.
	DynamicConfigValue &o = *_object;
	o["type"].set_string("message");
	o["level"].set_string(log_levels::name(level));
	o["system"].set_string(system ? system : "");
	o["message"].set_string(message ? message : "");
}

void LogObject::forward_to_console_server()
{
	// Loaded once into a local: a second load for the call could find null if another thread
	// cleared the forwarder after the test.
	const logging::ConsoleForwarder forward = g_console_forwarder.load();
	if (forward)
		forward(*_object, *_allocator);
}

namespace logging {

void log(uint32_t level, const char *system, const char *message) { log_line(level, system, message, true); }

void error(const char *system, const char *message) { log(LOG_ERROR, system, message); }

void log_undecorated(uint32_t level, const char *system, const char *message)
{
	// The road for logging from inside a decorator: log would enter call_log_decorator_callbacks
	// again from within its own round.
	log_line(level, system, message, false);
}

void info_undecorated(const char *system, const char *message) { log_undecorated(LOG_INFO, system, message); }

void call_log_decorator_callbacks(const LogMessage &message)
{
	DecoratorTable &t = decorators();
	// Held across the calls, so once remove_log_decorator returns on another thread, no round is
	// still using the removed user pointer.
	CriticalSectionHolder hold(t.lock, "_log_decorator_funcs_cs");
	for (uint32_t i = 0; i < t.count; ++i)
		t.entries[i].decorator(message, t.entries[i].user);
}

bool add_log_decorator(LogDecorator decorator, void *user)
{
	DecoratorTable &t = decorators();
	CriticalSectionHolder hold(t.lock, "_log_decorator_funcs_cs");
	if (t.count == 8)
		return false;
	t.entries[t.count++] = {decorator, user};
	return true;
}

void remove_log_decorator(LogDecorator decorator, void *user)
{
	DecoratorTable &t = decorators();
	CriticalSectionHolder hold(t.lock, "_log_decorator_funcs_cs");
	// Takes out the first matching pair only and closes the gap, which keeps the remaining
	// decorators in the order they were added.
	for (uint32_t i = 0; i < t.count; ++i) {
		if (t.entries[i].decorator == decorator && t.entries[i].user == user) {
			for (uint32_t j = i + 1; j < t.count; ++j)
				t.entries[j - 1] = t.entries[j];
			--t.count;
			return;
		}
	}
}

void set_console_forwarder(ConsoleForwarder forwarder) { g_console_forwarder.store(forwarder); }

} // namespace logging
} // namespace gorvane
