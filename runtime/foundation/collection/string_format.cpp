// Formatted text into allocator memory and into fixed buffers.

#include "foundation/collection/string.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace gorvane {
namespace string {

// Returns a terminated string in a block from a that nothing here frees, so it passes to the
// caller. For "%d" with 123, n is 3 and the block 4 bytes; a negative or zero n still gets one
// byte for the terminator.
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

// Works on a copy of args, so the caller's list stays unread. Text longer than size - 1 bytes is
// cut there and still terminated; with size 0 nothing is written.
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

DynamicString hex_dump(Allocator &a, const void *data, uint32_t size, uint32_t columns, bool ascii)
{
	enum
	{
		MAX_COLUMNS = 48
	};
	GV_ASSERT(columns <= MAX_COLUMNS);
	// Zero columns would never consume a byte.
	GV_ASSERT(columns > 0);
	DynamicString out(a);
	if (columns == 0 || columns > MAX_COLUMNS)
		return out;
	const unsigned char *bytes = static_cast<const unsigned char *>(data);
	for (uint32_t at = 0; at < size; at += columns) {
		char hex[MAX_COLUMNS * 3 + 1];
		char chars[MAX_COLUMNS + 1];
		// Counts only bytes that exist, so the text column of a short last row has no padding.
		// With size 20 and columns 16, the second row has 4 hex groups, 12 blank groups and 4
		// characters.
		uint32_t n = 0;
		for (uint32_t c = 0; c < columns; ++c) {
			if (at + c < size) {
				const unsigned char b = bytes[at + c];
				// Four bytes are two digits, a space and a terminator, which the next column's
				// group overwrites.
				format_to_buffer(hex + c * 3, 4, "%02x ", b);
				chars[n++] = std::isprint(b) ? char(b) : '.';
			} else {
				std::memcpy(hex + c * 3, "   ", 4);
			}
		}
		hex[columns * 3] = 0;
		chars[n] = 0;
		out += hex;
		if (ascii) {
			out += "   ";
			out += chars;
		}
		out += "\n";
	}
	return out;
}

} // namespace string
} // namespace gorvane
