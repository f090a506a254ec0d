/*
 * Fetches the engine's function tables through a lookup callback into one shared instance, from
 * which the plug-in gets its allocator, logging and profiler scopes. bind_engine has to run before
 * the rest is used and unbind_engine ends that state; engine_bound tells script code whether Lua
 * and the allocator are there. Log calls read the copied table block, which unbind_engine leaves
 * in place.
 */
#include "lorekeep_engine.h"

#include "plugin_log.h"

#include <cstdarg>
#include <cstring>

namespace lorekeep {
namespace {

// The position here is the slot in `tables`, so the order must stay: LOG_TABLE_INDEX 5 picks the
// sixth entry, id 6.
const engine::EngineApiId ENGINE_TABLE_IDS[ENGINE_TABLE_COUNT] = {
	1, 2, 3, 4, 5, 6, 8, 14, 10, 11, 9, 12, 13, 15, 21, 22, 23, 17};
constexpr int LOG_TABLE_INDEX = 5; // id 6 in the fetch order

LorekeepEngine g_engine = {};
char g_log_buffer[LOG_BUFFER_SIZE];

void log_with(plugins::LogLevel level, const char *system, const char *format, va_list args)
{
	auto *log = static_cast<engine::EngineLogApi *>(g_engine.log_tables[LOG_TABLE_INDEX]);
	plugins::log_formatted(log, level, system, g_log_buffer, sizeof(g_log_buffer), format, args);
}

} // namespace

LorekeepEngine &lorekeep_engine() { return g_engine; }

void bind_engine(engine::LookupEngineApi lookup)
{
	for (int i = 0; i < ENGINE_TABLE_COUNT; ++i)
		g_engine.tables[i] = lookup(ENGINE_TABLE_IDS[i]);
	g_engine.lua = static_cast<engine::EngineLuaApi *>(lookup(engine::ENGINE_API_LUA));
	g_engine.allocators = static_cast<engine::EngineAllocatorApi *>(lookup(engine::ENGINE_API_ALLOCATOR));
	if (g_engine.allocators) {
		g_engine.allocator.reset(
			g_engine.allocators->make_plugin_allocator("lorekeep_plugin"), g_engine.allocators);
	}
	g_engine.profiler = static_cast<engine::EngineProfilerApi *>(lookup(engine::ENGINE_API_PROFILER));
	std::memcpy(g_engine.log_tables, g_engine.tables, sizeof(g_engine.tables));
}

void unbind_engine()
{
	// Comes before `allocators` is cleared, since the call goes through that table; a second
	// unbind finds it null and skips this.
	if (g_engine.allocators && g_engine.allocator.handle()) {
		g_engine.allocators->destroy_plugin_allocator(g_engine.allocator.handle());
	}
	g_engine.allocator.reset(nullptr, nullptr);
	std::memset(g_engine.tables, 0, sizeof(g_engine.tables));
	g_engine.lua = nullptr;
	g_engine.allocators = nullptr;
	g_engine.profiler = nullptr;
}

bool engine_bound() { return g_engine.lua && g_engine.allocator.handle(); }

void log_info(const char *system, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	log_with(plugins::LogLevel::info, system, format, args);
	va_end(args);
}

void log_warning(const char *system, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	log_with(plugins::LogLevel::warning, system, format, args);
	va_end(args);
}

void log_error(const char *system, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	log_with(plugins::LogLevel::error, system, format, args);
	va_end(args);
}

// Keeps the pointer found at construction, so begin and end stay paired even if unbind_engine runs
// in between.
ProfileScope::ProfileScope(const char *name) : _profiler(g_engine.profiler)
{
	if (_profiler)
		_profiler->begin_scope(name);
}

ProfileScope::~ProfileScope()
{
	if (_profiler)
		_profiler->end_scope();
}

} // namespace lorekeep
