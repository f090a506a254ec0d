#pragma once
// What the engine's source files share: each file owns the tables of its concern and the
// state behind them; the core asks each for its table and resets them at start and stop.

#include "engine.h"

namespace engine::detail {

EngineLuaApi *lua_table();
EngineCompilerApi *compiler_table();
EngineCompileSourceApi *compile_source_table();
EngineResourceApi *resource_table();
EngineAllocatorApi *allocator_table();
EngineLogApi *log_table();
EngineReadyApi *ready_table();
EngineWindowApi *window_table();
EngineProfilerApi *profiler_table();
EngineErrorApi *error_table();
EngineThreadApi *thread_table();
EngineCrashApi *crash_table();

void lua_start();
void lua_stop();
void services_start(const EngineOptions &options);
void services_stop();
void compiler_reset();

// Allocation for the engine's own objects made for plug-ins (mutexes): counted against the
// plug-in's allocator so a leak shows there.
void *allocate_for(EngineAllocatorHandle handle, uint64_t size, uint32_t alignment);
void deallocate_for(EngineAllocatorHandle handle, void *block);

} // namespace engine::detail
