#pragma once
// Plug-in-wide state of keyglow_plugin: the engine tables every setup entry fetches (in the
// order log, Lua, compiler, compile source, allocator, resources), the Chroma library's entry
// points, the two default animations and the ready flag. All of it lives on the engine thread.
#include "chroma_library.h"
#include "engine_api.h"

#include <cstdint>

namespace keyglow {

constexpr const char *SYSTEM = "RazerChroma";

struct EngineTables
{
	const engine::EngineLogApi *_log = nullptr;
	const engine::EngineLuaApi *_lua = nullptr;
	const engine::EngineCompilerApi *_compiler = nullptr;
	const engine::EngineCompileSourceApi *_compile_source = nullptr;
	const engine::EngineAllocatorApi *_allocator = nullptr;
	const engine::EngineResourceApi *_resource = nullptr;
};

extern EngineTables tables;
extern ChromaEntryPoints chroma_entries;
extern int32_t keyboard_animation;
extern int32_t mouse_animation;
extern bool ready;

// Fetches the six tables.
void fetch_tables(engine::LookupEngineApi lookup_engine_api);
// Forgets the six tables.
void clear_tables();

void log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace keyglow
