/*
 * Formats the text in a stack buffer instead of asking an allocator, and keeps a deadlock detector
 * pause open while the box is shown.
 */
#include <cstdarg>
#include <cstdio>

#include "foundation/error/deadlock_detector.h"
#include "foundation/error/error.h"
#include "foundation/error/process.h"

namespace gorvane {

void fatal_error_box(const char *format, ...)
{
	char text[4096];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof text, format, args);
	va_end(args);
	deadlock_detector::PauseScope pause;
	process::show_fatal_box("Fatal Error!", text);
}

} // namespace gorvane
