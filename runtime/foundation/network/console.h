#pragma once

// printf-style output to the process console, as the log writes its console lines.

#include <cstdint>

namespace gorvane {

// Formats the text and writes it to the standard error stream for level 2 (error) and to the
// standard output stream for every other level. No newline is added.
void print_to_console(uint32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace gorvane
