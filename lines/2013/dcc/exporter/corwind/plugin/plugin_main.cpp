// The plug-in library's exports: the entries the host calls at load and unload, and the host API
// version this build targets. Everything else stays hidden (kvx_exporter.map).

#include "plugin_registration.h"

#define CORWIND_EXPORT __attribute__((visibility("default")))

extern "C" CORWIND_EXPORT const char CorwindApiVersion[] = GV_CORWIND_API_VERSION;

extern "C" CORWIND_EXPORT CorwindStatus corwind_plugin_initialize(CorwindObject plugin)
{
	return gorvane::initialize_plugin(plugin);
}

extern "C" CORWIND_EXPORT CorwindStatus corwind_plugin_uninitialize(CorwindObject plugin)
{
	return gorvane::uninitialize_plugin(plugin);
}
