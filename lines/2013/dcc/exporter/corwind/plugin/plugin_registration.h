#pragma once

// Loading and unloading the plug-in: the memory globals, the kvx_export command, the
// LumbrikIntermediate translator and its option script kvx_exporter_options.vrl, searched in each
// folder of CORWIND_SCRIPT_PATH (';'-separated), the plug-in's own folder, then CORWIND_LOCATION's
// "scripts" and "bin/scripts" folders. Both entries may run more than once in any order: the
// memory globals start and stop only once.

#include "corwind/corwind_types.h"

namespace gorvane {

// 0 when loaded; 1 when a registration failed; 7 when the option script was found nowhere (then
// everything is undone and the host is told where to put it).
CorwindStatus initialize_plugin(CorwindObject plugin);
// Always 0.
CorwindStatus uninitialize_plugin(CorwindObject plugin);

// Sources the first candidate the host accepts. An unset variable counts as empty; an empty folder
// (an unset variable, an empty entry of the path) makes no candidate.
bool source_option_script(const char *script_path, const char *plugin_folder, const char *location);

} // namespace gorvane
