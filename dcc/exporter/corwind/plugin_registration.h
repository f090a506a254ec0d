#pragma once

// Loading and unloading the plug-in: the memory services, the kvx_export command, the
// GorvaneIntermediate translator, and the translator's option script kvx_exporter_options.vrl,
// searched in each folder of CORWIND_SCRIPT_PATH (';'-separated), the plug-in's folder, then
// CORWIND_LOCATION's "scripts" and "bin/scripts" folders.

#include "corwind/corwind_types.h"

namespace gorvane {

// Status 0 when loaded; 1 when a registration failed; 7 when the option script was found nowhere
// (everything undone).
CorwindStatus initialize_plugin(CorwindObject plugin);
CorwindStatus uninitialize_plugin(CorwindObject plugin);

// Runs the first option script that the host can run, trying the candidates in order; empty
// folders (an empty entry of the path, an unset or empty location) give no candidate.
bool run_option_script(const char *script_path, const char *plugin_folder, const char *location);

} // namespace gorvane
