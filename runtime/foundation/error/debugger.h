#pragma once

// The debugger as the failure path sees it: is one attached, and stopping in it.

namespace gorvane {

// True when a tracer (debugger) is attached to the process.
bool is_debugger_present();

// Raises the breakpoint signal; without a debugger this ends the process.
void debug_break();

} // namespace gorvane
