// Lifecycle, the id lookup, failure counting and the log table.

#include "engine_internal.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace engine {
namespace {

// Starts and stops the engine's parts in order, hands out their function tables by id, and keeps
// the failure count and the log. A plug-in receives lookup_engine_api and asks it for each table
// it wants. Log calls made through the log table end in write_log, which stores the line and may
// echo it to stdout. Failures take another path: they go to stderr and raise an atomic counter,
// which engine_start sets to zero and engine_stop leaves readable.
std::atomic<int> g_failures{0};

struct LogState
{
	std::mutex mutex;
	std::vector<EngineLogLine> lines;
	bool echo = true;
};
LogState &log_state()
{
	static LogState state;
	return state;
}

void write_log(EngineLogLevel level, const char *system, const char *text)
{
	LogState &state = log_state();
	// Held through the echo too, so lines from several threads print in the order they are stored.
	std::lock_guard<std::mutex> lock(state.mutex);
	state.lines.push_back({level, system ? system : "", text ? text : ""});
	if (state.echo) {
		std::printf("[%s] %s\n", system ? system : "", text ? text : "");
		std::fflush(stdout);
	}
}

void log_info(const char *system, const char *text) { write_log(EngineLogLevel::info, system, text); }
void log_warning(const char *system, const char *text) { write_log(EngineLogLevel::warning, system, text); }
void log_error(const char *system, const char *text) { write_log(EngineLogLevel::error, system, text); }

EngineLogApi g_log_table = {log_info, log_warning, log_error};

// Tables fetched by plug-ins but never called: distinct, non-null, all slots empty.
void *g_opaque_tables[sizeof(ENGINE_OPAQUE_API_IDS) / sizeof(ENGINE_OPAQUE_API_IDS[0])][16] = {};

} // namespace

namespace detail {
EngineLogApi *log_table() { return &g_log_table; }
} // namespace detail

void engine_start(const EngineOptions &options)
{
	// The count and log are cleared before the parts start, so whatever they report while starting
	// belongs to this run.
	g_failures = 0;
	engine_clear_log();
	detail::services_start(options);
	detail::compiler_reset();
	detail::lua_start();
}

void engine_stop()
{
	// Closing Lua runs the remaining finalizers, which may still call into the services, so it
	// comes first. Allocators are checked after the services have joined leftover threads, which
	// might still hold memory.
	detail::lua_stop();
	detail::services_stop();
	engine_check_allocators();
	detail::compiler_reset();
}

void *lookup_engine_api(EngineApiId id)
{
	switch (id) {
	case ENGINE_API_LUA: return detail::lua_table();
	case ENGINE_API_COMPILER: return detail::compiler_table();
	case ENGINE_API_COMPILE_SOURCE: return detail::compile_source_table();
	case ENGINE_API_ALLOCATOR: return detail::allocator_table();
	case ENGINE_API_RESOURCE: return detail::resource_table();
	case ENGINE_API_LOG: return detail::log_table();
	case ENGINE_API_READY: return detail::ready_table();
	case ENGINE_API_WINDOW: return detail::window_table();
	case ENGINE_API_PROFILER: return detail::profiler_table();
	case ENGINE_API_ERROR: return detail::error_table();
	case ENGINE_API_THREAD: return detail::thread_table();
	case ENGINE_API_CRASH: return detail::crash_table();
	default: break;
	}
	// The position of an id in the list is also its row in the opaque tables, so two listed ids
	// never share an address.
	for (size_t i = 0; i < sizeof(ENGINE_OPAQUE_API_IDS) / sizeof(ENGINE_OPAQUE_API_IDS[0]); ++i) {
		if (ENGINE_OPAQUE_API_IDS[i] == id)
			return g_opaque_tables[i];
	}
	return nullptr;
}

// Takes no engine lock, so join_thread can call it while holding the service mutex. Text beyond
// 1023 characters is cut off.
void engine_report_failure(const char *format, ...)
{
	char text[1024];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	std::fprintf(stderr, "engine: %s\n", text);
	std::fflush(stderr);
	++g_failures;
}

int engine_failure_count() { return g_failures; }

std::vector<EngineLogLine> engine_log_lines()
{
	LogState &state = log_state();
	std::lock_guard<std::mutex> lock(state.mutex);
	// Returns a copy, so the caller can walk the lines without the lock while other threads go on
	// logging.
	return state.lines;
}

void engine_clear_log()
{
	LogState &state = log_state();
	std::lock_guard<std::mutex> lock(state.mutex);
	state.lines.clear();
}

void engine_set_log_echo(bool echo)
{
	LogState &state = log_state();
	std::lock_guard<std::mutex> lock(state.mutex);
	// The setting outlasts a restart, as engine_start clears the lines but not this flag.
	state.echo = echo;
}

const char *engine_log_level_name(EngineLogLevel level)
{
	switch (level) {
	case EngineLogLevel::info: return "info";
	case EngineLogLevel::warning: return "warning";
	case EngineLogLevel::error: return "error";
	}
	return "info";
}

} // namespace engine
