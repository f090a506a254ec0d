/*
 * Holds the state shared across the plug-in and the calls that fill, clear and log through it.
 * Each setup entry fetches the engine tables before using them, and the logging functions pass
 * their arguments on to the log table. Shutdown logs first and clears the tables last.
 */
#include "keyglow_state.h"

#include "plugin_log.h"

#include <cstdarg>

namespace keyglow {

EngineTables tables;
ChromaEntryPoints chroma_entries;
// Both ids stay -1 until register_module creates the animations.
int32_t keyboard_animation = -1;
int32_t mouse_animation = -1;
// Script functions test this before reading the tables, so it has to be false by the time
// clear_tables runs.
bool ready = false;

void fetch_tables(engine::LookupEngineApi lookup_engine_api)
{
	tables._log = static_cast<const engine::EngineLogApi *>(lookup_engine_api(engine::ENGINE_API_LOG));
	tables._lua = static_cast<const engine::EngineLuaApi *>(lookup_engine_api(engine::ENGINE_API_LUA));
	tables._compiler =
		static_cast<const engine::EngineCompilerApi *>(lookup_engine_api(engine::ENGINE_API_COMPILER));
	tables._compile_source = static_cast<const engine::EngineCompileSourceApi *>(
		lookup_engine_api(engine::ENGINE_API_COMPILE_SOURCE));
	tables._allocator =
		static_cast<const engine::EngineAllocatorApi *>(lookup_engine_api(engine::ENGINE_API_ALLOCATOR));
	tables._resource =
		static_cast<const engine::EngineResourceApi *>(lookup_engine_api(engine::ENGINE_API_RESOURCE));
}

void clear_tables() { tables = EngineTables{}; }

void log_info(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	// The argument list is forwarded unformatted, under the plug-in's system name.
	plugins::log_stack_v(tables._log, plugins::LogLevel::info, SYSTEM, format, args);
	va_end(args);
}

void log_error(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	plugins::log_stack_v(tables._log, plugins::LogLevel::error, SYSTEM, format, args);
	va_end(args);
}

} // namespace keyglow
