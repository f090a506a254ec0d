#pragma once

// Load and unload of the plug-in: the memory globals and the kvx_export command.

#include "corwind/corwind_types.h"

namespace gorvane {

// Starts the memory globals and registers the command; failure (1) when the host refuses the
// registration (the memory globals stay started; unload shuts them down).
CorwindStatus initialize_plugin(CorwindObject plugin);
// Deregisters the command and shuts the memory globals down; always success.
CorwindStatus uninitialize_plugin(CorwindObject plugin);

} // namespace gorvane
