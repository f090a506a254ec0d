/*
 * Builds text at the end of a stream's byte array. Numbers go through printf(), which measures the
 * text, grows the array and formats in place, while strings and raw bytes go through push(). The
 * text helpers sit on top of these: reindent_text() pads each line with indent_to(), which works
 * out the current column by scanning the bytes already written. Growing can move the array, so
 * pointers into it are taken again after each growth.
 */
#include "foundation/collection/string_stream.h"

#include "foundation/collection/string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace gorvane {

StringStream &StringStream::operator<<(const char *s) { return push(s, strlen32(s)); }

StringStream &StringStream::operator<<(unsigned v) { return printf("%u", v); }

StringStream &StringStream::operator<<(double v) { return printf("%.17g", v); }

const char *StringStream::c_str()
{
	_data.push_back(0);
	_data.pop_back();
	return _data.begin();
}

StringStream &StringStream::push_own(uint32_t offset, uint32_t n)
{
	char *to = extend(n);
	std::memmove(to, _data.begin() + offset, n);
	return *this;
}

StringStream &StringStream::printf(const char *format, ...)
{
	va_list args, measure;
	va_start(args, format);
	va_copy(measure, args);
	const int n = std::vsnprintf(nullptr, 0, format, measure);
	va_end(measure);
	if (n > 0) {
		// Formatted in place; like appending the formatted C string, the text ends at its first
		// zero byte.
		const uint32_t at = _data.size();
		// vsnprintf() also writes a terminator, so one byte more than the text is reserved, and
		// the resize below drops it. With 5 bytes present and "%u" of 42, the array grows to 8 and
		// is cut back to 7.
		std::vsnprintf(extend(uint32_t(n) + 1), uint32_t(n) + 1, format, args);
		_data.resize(at + strlen32(_data.begin() + at));
	}
	va_end(args);
	return *this;
}

void append_spaces(StringStream &s, uint32_t count)
{
	if (count)
		std::memset(s.extend(count), ' ', count);
}

void indent_to(StringStream &s, uint32_t column)
{
	const uint32_t n = s.size();
	if (n == 0) {
		append_spaces(s, column);
		return;
	}
	const char *data = s._data.begin();
	// Used when the scan finds no line break. For "ab\ncd", n is 5 and the break is at 2, so the
	// column becomes 5 - 1 - 2 = 2.
	uint32_t current = n - 1;
	for (uint32_t i = n - 1; i >= 1; --i) {
		if (is_newline(data[i])) {
			current = n - 1 - i;
			break;
		}
	}
	// Text already at or past the column is left as it is; nothing is removed.
	if (current < column)
		append_spaces(s, column - current);
}

uint32_t reindent_text(StringStream &s, uint32_t indent, const char *text)
{
	// The first line with something other than blanks: its indentation is the block's.
	uint32_t common = 0;
	const char *p = text;
	// Each line break restarts the count, so only the blanks directly before the first real
	// character remain. A tab counts as one, like a space.
	for (; is_blank(*p) || is_newline(*p); ++p)
		common = is_newline(*p) ? 0 : common + 1;

	uint32_t lines = 0;
	while (*p) {
		// Removes at most the common indentation. A line indented less loses just the blanks it
		// has, and a deeper one keeps the difference.
		for (uint32_t skipped = 0; skipped < common && is_blank(*p); ++skipped)
			++p;
		const char *line = p;
		while (*p && !is_newline(*p))
			++p;
		if (*p)
			++p;
		// A CR LF pair, or an empty line after a line feed, stays with this line.
		if (p > line && is_newline(p[-1]) && is_newline(*p))
			++p;
		indent_to(s, indent);
		s.push(line, uint32_t(p - line));
		++lines;
	}
	return lines;
}

StringStream &hex_dump(StringStream &s, const void *data, uint32_t size, uint32_t columns)
{
	GV_ASSERT(columns > 0);
	if (columns == 0)
		return s;
	const unsigned char *bytes = static_cast<const unsigned char *>(data);
	// Rounds up so that a partial last row is printed: 20 bytes in 16 columns give (20 + 15) / 16
	// = 2 rows.
	const int32_t rows = (int32_t(size) + int32_t(columns) - 1) / int32_t(columns);
	for (int32_t r = 0; r < rows; ++r) {
		const uint32_t first = uint32_t(r) * columns;
		for (uint32_t i = first; i < first + columns; ++i) {
			if (i < size)
				s.printf("%02x ", bytes[i]);
			else
				s << "   ";
		}
		s << "   ";
		// The signed cast turns bytes from 0x80 up negative, so they print as dots: 0xC3 is -61,
		// while 0x41 prints as 'A'.
		for (uint32_t i = first; i < first + columns && i < size; ++i)
			s << (static_cast<signed char>(bytes[i]) >= 32 ? static_cast<char>(bytes[i]) : '.');
		s << "\n";
	}
	return s;
}

} // namespace gorvane
