/*
 * Builds the whole text in temporary memory, then writes it with one call.
 */
#include "foundation/network/console.h"

#include "foundation/collection/string.h"
#include "foundation/memory/system_allocator.h"

#include <cstdarg>
#include <cstdio>

namespace gorvane {

void print_to_console(uint32_t level, const char *format, ...)
{
	// Scratch memory for the formatted text only.
	SystemAllocator scratch;
	va_list args;
	va_start(args, format);
	char *text = string::vformat(scratch, format, args);
	va_end(args);
	// Printed through %s, since a percent sign in the finished text would otherwise be read as a
	// conversion.
	std::fprintf(level == 2 ? stderr : stdout, "%s", text);
	scratch.deallocate(text);
}

} // namespace gorvane
