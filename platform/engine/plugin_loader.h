#pragma once
// Loading an engine plug-in: `dlopen` of the library, `get_plugin_api(0)`, and the record read
// by its byte offsets (the engine's own reading of the layout, independent of any plug-in
// header). Entries the plug-in does not provide are null.

#include "engine_api.h"

#include <string>

namespace engine {

struct LoadedPlugin
{
	void *library = nullptr;
	const void *record = nullptr;
	uint32_t api_tag = 0;
	uint32_t api_variant = 0;
	void (*setup_compiler)(LookupEngineApi) = nullptr;
	void (*register_resources)(LookupEngineApi) = nullptr;
	void (*setup_runtime)(LookupEngineApi) = nullptr;
	void (*update_runtime)(float) = nullptr;
	void (*shutdown_runtime)() = nullptr;
	uint32_t (*plugin_id)() = nullptr;
	const char *(*plugin_name)() = nullptr;
};

constexpr uint32_t PLUGIN_API_TAG = 128;

// Loads the plug-in at `path` and reads its record; false with the reason in `error`.
bool load_plugin(const char *path, LoadedPlugin *plugin, std::string *error);
// Unloads the library; the record is gone afterwards.
void unload_plugin(LoadedPlugin *plugin);

} // namespace engine
