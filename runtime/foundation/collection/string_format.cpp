// Formatted text into allocator memory and into fixed buffers.

#include "foundation/collection/string.h"

#include "foundation/memory/allocator.h"

#include <cstdio>

namespace gorvane {
namespace string {

char *vformat(Allocator &a, const char *format, va_list args)
{
	// The list is read twice: once to measure, once to write.
	va_list measure;
	va_copy(measure, args);
	const int n = std::vsnprintf(nullptr, 0, format, measure);
	va_end(measure);
	// A text the C library cannot format comes back empty.
	const uint32_t size = n > 0 ? uint32_t(n) + 1 : 1;
	char *buffer = static_cast<char *>(a.allocate(size, 4));
	if (n <= 0) {
		buffer[0] = 0;
		return buffer;
	}
	return vformat_to_buffer(buffer, size, format, args);
}

char *format(Allocator &a, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	char *s = vformat(a, format, args);
	va_end(args);
	return s;
}

char *vformat_to_buffer(char *buffer, uint32_t size, const char *format, va_list args)
{
	va_list copy;
	va_copy(copy, args);
	std::vsnprintf(buffer, size, format, copy);
	va_end(copy);
	return buffer;
}

char *format_to_buffer(char *buffer, uint32_t size, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	vformat_to_buffer(buffer, size, format, args);
	va_end(args);
	return buffer;
}

} // namespace string
} // namespace gorvane
