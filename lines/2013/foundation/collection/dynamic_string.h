#pragma once

// DynamicString: a Vector<char> that always holds its terminating zero, so size = length + 1 and the
// empty text has size 1. New strings start with at least 10 bytes of capacity; a copy takes exactly
// the source's size.

#include "foundation/collection/vector.h"

namespace gorvane {

class DynamicString : public Vector<char>
{
public:
	explicit DynamicString(Allocator &allocator);
	DynamicString(Allocator &allocator, const char *text);
	// The first length bytes of text, then a zero.
	DynamicString(Allocator &allocator, const char *text, uint32_t length);
	// n bytes, not written (no buffer when n is 0).
	DynamicString(uint32_t n, Allocator &allocator);
	DynamicString(const DynamicString &other) : Vector<char>(other) {}

	DynamicString &operator=(const DynamicString &other);
	DynamicString &operator=(const char *text);

	const char *c_str() const { return begin(); }
	char *c_str() { return begin(); }
	uint32_t length() const { return size() - 1; }

	void resize(uint32_t n);

private:
	void assign(const char *bytes, uint32_t n);
};

bool operator==(const DynamicString &a, const char *b);

} // namespace gorvane
