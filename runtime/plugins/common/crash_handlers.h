#pragma once
// Hands a plug-in's crash handling to the engine: the engine's handlers of the five kinds are
// fetched from the crash table (kinds 0 to 4, in order) and installed where this platform has
// an equivalent: kind 1 for SIGABRT, kind 2 as the terminate handler. The unhandled-exception
// filter (0), the unexpected handler (3), the pure-call handler (4) and the run time's abort
// behaviour flags have no counterpart here; they are fetched and not installed.

#include "engine_api.h"

namespace plugins {

// Does nothing when the engine has no crash table.
void install_crash_handlers(engine::LookupEngineApi lookup_engine_api);

} // namespace plugins
