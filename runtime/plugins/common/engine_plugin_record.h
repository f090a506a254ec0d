#pragma once
// The record an engine plug-in hands the engine from `get_plugin_api(0)`. Its layout is a binary
// contract with the engine (64-bit, little-endian): the offsets are checked below. Entries a
// plug-in does not provide stay null, and so do the reserved words.

#include "engine_api.h"

#include <cstddef>
#include <cstdint>

#define GV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace plugins {

using engine::LookupEngineApi;

constexpr uint32_t PLUGIN_API_TAG = 128;

struct EnginePluginRecord
{
	uint32_t api_tag;
	uint32_t api_variant;
	void *_reserved_08;
	void (*setup_compiler)(LookupEngineApi lookup);
	void *_reserved_18[2];
	void (*register_resources)(LookupEngineApi lookup);
	void *_reserved_30;
	void (*setup_runtime)(LookupEngineApi lookup);
	void (*update_runtime)(float frame_time);
	void (*shutdown_runtime)();
	void *_reserved_50[2];
	uint32_t (*plugin_id)();
	const char *(*plugin_name)();
};

static_assert(offsetof(EnginePluginRecord, api_variant) == 0x04, "record layout");
static_assert(offsetof(EnginePluginRecord, setup_compiler) == 0x10, "record layout");
static_assert(offsetof(EnginePluginRecord, register_resources) == 0x28, "record layout");
static_assert(offsetof(EnginePluginRecord, setup_runtime) == 0x38, "record layout");
static_assert(offsetof(EnginePluginRecord, update_runtime) == 0x40, "record layout");
static_assert(offsetof(EnginePluginRecord, shutdown_runtime) == 0x48, "record layout");
static_assert(offsetof(EnginePluginRecord, plugin_id) == 0x60, "record layout");
static_assert(offsetof(EnginePluginRecord, plugin_name) == 0x68, "record layout");
static_assert(sizeof(EnginePluginRecord) == 0x70, "record layout");

// The body of every `get_plugin_api`: null for any id but 0; for 0 the tag, the variant and the
// entries of `entries` are stored into `record` (on every call) and its address returned.
EnginePluginRecord *plugin_record_for(
	uint32_t id, EnginePluginRecord *record, uint32_t api_variant, const EnginePluginRecord &entries);

} // namespace plugins
