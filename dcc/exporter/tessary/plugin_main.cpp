// The module's four exports: all the host looks up by name. Everything else stays hidden.

#include "exporter_plugin.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

KV_EXPORT const TessaryChar *tessary_plugin_description() { return gorvane::plugin_description(); }
KV_EXPORT int tessary_plugin_class_count() { return gorvane::plugin_class_count(); }
KV_EXPORT TessaryClassInfo *tessary_plugin_class(int i) { return gorvane::plugin_class(i); }
KV_EXPORT uint32_t tessary_plugin_version() { return gorvane::plugin_version(); }
