#pragma once

// What the crash road asks of the process: is a debugger attached, stop in it, show the fatal
// box, end the process. The box is written to the standard error stream (title, then text).

#include <cstdint>

namespace gorvane {
namespace process {

bool debugger_attached();
void breakpoint();
void show_fatal_box(const char *title, const char *text);
// Runs the exit hook with the full code, then the C run time's exit (the status keeps 8 bits).
[[noreturn]] void exit(uint32_t code);

} // namespace process
} // namespace gorvane
