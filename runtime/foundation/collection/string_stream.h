#pragma once

// StringStream: text under construction in an Array<char> bound to an Allocator.
//  - Invariant: the array holds exactly the bytes written, without a terminator; c_str() adds one
//    just past the end without counting it, and the next append overwrites it.
//  - c_str() stays valid until the next append that reallocates.
//
// Also here: the text helpers that write into a stream (blanks and line breaks, indentation,
// re-indentation of multi-line texts, hex dump).

#include "foundation/collection/array.h"

#include <cstring>

namespace gorvane {

class StringStream
{
public:
	explicit StringStream(Allocator &a) : _data(a) {}

	// Appends the bytes of s (no terminator).
	StringStream &operator<<(const char *s);
	StringStream &operator<<(char c)
	{
		_data.push_back(c);
		return *this;
	}
	// Appends the text of "%u".
	StringStream &operator<<(unsigned v);
	// Appends the text of "%.17g".
	StringStream &operator<<(double v);

	// Bytes written.
	uint32_t size() const { return _data.size(); }
	// The text, terminated; the size is unchanged.
	const char *c_str();
	// Grows by n uninitialised bytes; returns the first of them.
	char *extend(uint32_t n)
	{
		const uint32_t at = _data.size();
		_data.resize(at + n);
		return _data.begin() + at;
	}
	// Appends n bytes; data may lie in this stream's own text.
	StringStream &push(const void *data, uint32_t n)
	{
		if (n == 0)
			return *this;
		const char *p = static_cast<const char *>(data);
		const char *old = _data.begin();
		if (_data.size() && p >= old && p < old + _data.size())
			return push_own(uint32_t(p - old), n);
		std::memcpy(extend(n), p, n);
		return *this;
	}
	// Appends the formatted text up to its first zero byte.
	StringStream &printf(const char *format, ...) __attribute__((format(printf, 2, 3)));

	// The bytes written (see the invariant).
	Array<char> _data;

private:
	// Appends n bytes of this stream's own text from offset, which extend() may move.
	StringStream &push_own(uint32_t offset, uint32_t n);
};

// A space or a tab.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
// A carriage return or a line feed.
inline bool is_newline(char c) { return c == '\r' || c == '\n'; }

// Appends count spaces.
void append_spaces(StringStream &s, uint32_t count);
// Pads the current line with spaces up to column. The current column counts the bytes after the
// last line break, scanning back to index 1 only; a stream without one counts size - 1.
void indent_to(StringStream &s, uint32_t column);
// Writes text with its common indentation (taken from its first non-empty line) replaced by indent
// columns, keeping relative indentation and line breaks; leading empty lines are dropped. Returns
// the number of lines written.
uint32_t reindent_text(StringStream &s, uint32_t indent, const char *text);
// Rows of `columns` bytes: "%02x " each ("   " past the end), "   ", then each byte that is at least
// 32 as a signed char (else '.'), then "\n".
StringStream &hex_dump(StringStream &s, const void *data, uint32_t size, uint32_t columns);

} // namespace gorvane
