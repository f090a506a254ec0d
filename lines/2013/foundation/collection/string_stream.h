#pragma once

// StringStream: a Vector<char> of text without terminator; c_str() writes a zero after the text
// without counting it, so the next append overwrites it.

#include "foundation/collection/vector.h"

namespace gorvane {

class StringStream : public Vector<char>
{
public:
	explicit StringStream(Allocator &allocator) : Vector<char>(allocator) {}

	StringStream &operator<<(const char *text);
	StringStream &operator<<(char c)
	{
		push_back(c);
		return *this;
	}
	// Appends n bytes (growing as Vector does); with n 0 nothing happens and bytes may be null.
	void push(const void *bytes, uint32_t n);
	const char *c_str();
};

// Formats into the stream (printf rules).
StringStream &printf(StringStream &stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace gorvane
