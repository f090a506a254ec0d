#pragma once

// DynamicString: allocator-owned, zero-terminated UTF-8 text over an Array<char>.
//  - Every string holds its terminator: size() counts it, length() does not. The empty string
//    has size 1 and capacity 10; a text of length n gets capacity max(10, n + 1).
//  - Growth follows the array rule; the storage never shrinks before destruction.
//  - Assignment keeps the string's own allocator. No operation checks the UTF-8.

#include <cstdint>

#include "foundation/collection/array.h"

namespace gorvane {

class DynamicString
{
public:
	explicit DynamicString(Allocator &allocator);
	DynamicString(Allocator &allocator, const char *text);
	// The first length bytes of text, then a zero.
	DynamicString(Allocator &allocator, const char *text, uint32_t length);
	// The bytes [start, start + count) of text, both clamped to the text.
	DynamicString(const char *text, uint32_t start, uint32_t count, Allocator &allocator);
	// A copy of `other` in `allocator` (how containers copy their string elements).
	DynamicString(Allocator &allocator, const DynamicString &other);
	DynamicString(const DynamicString &other);

	DynamicString &operator=(const char *text);
	DynamicString &operator=(const DynamicString &other);
	DynamicString &operator+=(const char *text);
	DynamicString &operator+=(char c);

	const char *c_str() const { return _data.begin(); }
	uint32_t length() const { return _data.size() - 1; }
	uint32_t size() const { return _data.size(); }
	uint32_t capacity() const { return _data.capacity(); }
	bool empty() const { return length() == 0; }
	Allocator &allocator() const { return _data.allocator(); }
	char operator[](uint32_t i) const { return _data[i]; }

private:
	void make(const char *text, uint32_t length);
	void assign(const char *text, uint32_t length);

	Array<char> _data;
};

// Byte-wise comparison as unsigned bytes (a prefix orders first).
bool operator<(const DynamicString &a, const DynamicString &b);
bool operator==(const DynamicString &a, const DynamicString &b);
inline bool operator!=(const DynamicString &a, const DynamicString &b) { return !(a == b); }

} // namespace gorvane
