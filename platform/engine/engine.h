#pragma once
// The engine stand-in: one process-wide engine whose tables (engine_api.h) a loaded plug-in
// calls. `engine_start` makes the Lua state and the tables; `engine_stop` closes them and
// frees whatever plug-ins left behind. Everything the engine notices that a plug-in did wrong
// (leaked blocks, unknown blocks, unbalanced profiler scopes, assertion reports) is printed to
// stderr and counted in `engine_failure_count`, so a host can fail the run.
//
// Scripts see, besides the plug-ins' modules, a global `EngineHost` table for tests
// (log capture, allocation faults, forged light userdata; see engine_lua.cpp) and
// `Color(a, r, g, b)`, the engine colour that `to_float4` reads.

#include "engine_api.h"

#include <cstdarg>
#include <string>
#include <vector>

namespace engine {

struct EngineOptions
{
	bool ready = true; // what the ready table answers (the eye-tracker gate)
};

// Lifecycle ------------------------------------------------------------------------------------
void engine_start(const EngineOptions &options);
void engine_stop();
lua_State *engine_lua_state();

// The engine's `lookup_engine_api`: the table of an id, or null for an id the engine lacks.
void *lookup_engine_api(EngineApiId id);

// Failures -------------------------------------------------------------------------------------
void engine_report_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));
int engine_failure_count();

// Log ------------------------------------------------------------------------------------------
enum class EngineLogLevel
{
	info,
	warning,
	error
};
struct EngineLogLine
{
	EngineLogLevel level;
	std::string system;
	std::string text;
};
std::vector<EngineLogLine> engine_log_lines();
void engine_clear_log();
void engine_set_log_echo(bool echo); // echo lines to stdout as "[system] text" (default on)
const char *engine_log_level_name(EngineLogLevel level);

// Allocators -----------------------------------------------------------------------------------
uint64_t engine_outstanding_bytes(const char *allocator_name);
void engine_fail_next_allocations(int count);
uint64_t
engine_allocation_count(); // successful allocations in this process  // the next `count` allocations return null
// Frees every block still held, reporting each leaking allocator as a failure.
void engine_check_allocators();

// Profiler, crash handlers ---------------------------------------------------------------------
int engine_profiler_depth();
int engine_profiler_scope_count(const char *name);
std::vector<int> engine_crash_kinds_requested();

// Data compiler and resources ------------------------------------------------------------------
// Runs the compiler registered for `type` on the file `source`, writing its output to `target`.
bool engine_compile(const char *type, const char *source, const char *target, std::string *error);
// Adds a resource (the bytes of `file`) that `has`/`get` find once `type` is registered.
bool engine_add_resource(const char *type, const char *name, const char *file, std::string *error);

} // namespace engine
