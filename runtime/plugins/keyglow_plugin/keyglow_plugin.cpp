// keyglow_plugin: Chroma keyboard and mouse lighting for game scripts (module "RazerChroma"),
// and the "chroma" resource type with its data compiler.
#include "chroma_compiler.h"
#include "chroma_library.h"
#include "crash_handlers.h"
#include "engine_plugin_record.h"
#include "keyglow_module.h"
#include "keyglow_state.h"

namespace keyglow {

namespace {

constexpr uint32_t API_VARIANT = 5;
// What a structured-exception filter reads as the code of a C++ exception; the loader's
// guard reports that code for anything thrown while loading.
constexpr unsigned CPP_EXCEPTION_CODE = 0xe06d7363u;

plugins::EnginePluginRecord record;

void setup_compiler(engine::LookupEngineApi lookup_engine_api)
{
	fetch_tables(lookup_engine_api);
	log_info("Setup Razer Chroma data compiler");
	tables._compiler->register_compiler(CHROMA_TYPE, CHROMA_COMPILER_VERSION, compile_chroma);
}

void register_resources(engine::LookupEngineApi lookup_engine_api)
{
	fetch_tables(lookup_engine_api);
	log_info("Setup Razer Chroma resources");
	tables._resource->register_type(CHROMA_TYPE);
}

int guarded_load()
{
	try {
		return load_chroma_library(chroma_entries);
	} catch (...) {
		log_error("razer chroma exception_filter caught a exception with code: %#x", CPP_EXCEPTION_CODE);
		log_error("Razer Chroma crashed during initialize");
		return -1;
	}
}

void setup_runtime(engine::LookupEngineApi lookup_engine_api)
{
	fetch_tables(lookup_engine_api);
	plugins::install_crash_handlers(lookup_engine_api);
	if (guarded_load() == -1)
		return;
	log_info("Setup Razer Chroma");
	register_module();
	ready = true;
}

void shutdown_runtime()
{
	if (ready) {
		log_info("Shutdown Razer Chroma");
		if (chroma_entries.PluginIsInitialized())
			chroma_entries.PluginUninit();
	}
	// Script functions outlive the run time; without it they do nothing.
	ready = false;
	clear_tables();
}

const char *plugin_name() { return "RazerChroma"; }

} // namespace

} // namespace keyglow

GV_PLUGIN_EXPORT void *get_plugin_api(uint32_t id)
{
	plugins::EnginePluginRecord entries{};
	entries.setup_compiler = keyglow::setup_compiler;
	entries.register_resources = keyglow::register_resources;
	entries.setup_runtime = keyglow::setup_runtime;
	entries.shutdown_runtime = keyglow::shutdown_runtime;
	entries.plugin_name = keyglow::plugin_name;
	return plugins::plugin_record_for(id, &keyglow::record, keyglow::API_VARIANT, entries);
}
