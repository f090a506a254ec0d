#pragma once
// The engine as lorekeep sees it: the block of 18 fetched tables, the copy its logging reads,
// the plug-in's engine allocator, and the logging wrappers. One plug-in-wide instance; every
// entry runs on the engine's script thread.

#include "engine_api.h"
#include "plugin_allocator.h"

#include <cstdint>

namespace lorekeep {

constexpr int ENGINE_TABLE_COUNT = 18;
constexpr const char *LOG_SYSTEM = "Dialogue";
constexpr uint32_t LOG_BUFFER_SIZE = 256;

struct LorekeepEngine
{
	void *tables[ENGINE_TABLE_COUNT]; // by the fetch order of ENGINE_TABLE_IDS
	void *log_tables[ENGINE_TABLE_COUNT]; // the copy logging reads; kept after shutdown
	engine::EngineLuaApi *lua;
	engine::EngineAllocatorApi *allocators;
	engine::EngineProfilerApi *profiler;
	plugins::EngineAllocator allocator; // over the handle named "lorekeep_plugin"
};

LorekeepEngine &lorekeep_engine();

// Setup steps before the module exists: fetch the 18 tables, Lua and allocator tables, make the
// plug-in's allocator, fetch the profiler, copy the block for logging.
void bind_engine(engine::LookupEngineApi lookup);
// Destroys the plug-in's allocator and clears the fetched tables (the logging copy stays).
void unbind_engine();
bool engine_bound();

// Logging wrappers: one plug-in-wide 256-byte buffer, so a message keeps at most 255 characters.
void log_info(const char *system, const char *format, ...) __attribute__((format(printf, 2, 3)));
void log_warning(const char *system, const char *format, ...) __attribute__((format(printf, 2, 3)));
void log_error(const char *system, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Profiler scope, opened and closed only while the plug-in holds the profiler table.
struct ProfileScope
{
	explicit ProfileScope(const char *name);
	~ProfileScope();
	ProfileScope(const ProfileScope &) = delete;
	ProfileScope &operator=(const ProfileScope &) = delete;
	engine::EngineProfilerApi *_profiler;
};

} // namespace lorekeep
