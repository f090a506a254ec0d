#pragma once

// DynamicString: zero-terminated UTF-8 text owned through an Allocator, readable as a C string at
// any time.
//  - Invariant: an empty string is an array of size 0 (no terminator stored, maybe no block);
//    otherwise the array holds the bytes and one zero byte, so its size is length() + 1.
//  - Bytes, not code points: length() counts bytes; embedded zero bytes are kept as bytes.
//  - Read the text only through c_str(): an empty string gives a static "".
//  - The string is bound for life to its allocator; assignment keeps the target's allocator, the
//    copy constructor takes the source's.
//  - It survives being moved as raw bytes, so containers may relocate it.

#include "foundation/collection/array.h"

namespace gorvane {

class DynamicString
{
public:
	explicit DynamicString(Allocator &a) : _data(a) {}
	// A null or empty s gives an empty string.
	DynamicString(Allocator &a, const char *s);
	// The n bytes at s as they are (zero bytes included), then a terminator; n = 0 gives "".
	DynamicString(Allocator &a, const char *s, uint32_t n);
	// A block of exactly the source's size from the source's allocator.
	DynamicString(const DynamicString &o) = default;

	// s must not be null; an empty s makes the array size 0. s may point into this string.
	DynamicString &operator=(const char *s);
	// Takes o's bytes; keeps this string's allocator.
	DynamicString &operator=(const DynamicString &o);

	const char *c_str() const { return _data.size() ? _data.begin() : empty_text(); }
	char *c_str() { return _data.size() ? _data.begin() : empty_text(); }
	uint32_t length() const { return _data.size() ? _data.size() - 1 : 0; }
	bool empty() const { return length() == 0; }
	// The byte at c_str() + i; no bounds check.
	char &operator[](uint32_t i) { return c_str()[i]; }
	const char &operator[](uint32_t i) const { return c_str()[i]; }
	// The terminator's address.
	char *end() { return c_str() + length(); }
	const char *end() const { return c_str() + length(); }

	// Makes the length n and writes the terminator; bytes between the old and the new length are
	// left uninitialised for the caller to overwrite.
	void resize(uint32_t n);
	// Grows the length by n (uninitialised bytes).
	void extend(uint32_t n) { resize(length() + n); }
	// Appends s at the end of the text, after any embedded zero bytes. s may point into this string.
	DynamicString &operator+=(const char *s);
	DynamicString &operator+=(char c);
	// Stores "" explicitly when the array is empty; otherwise nothing.
	void terminate();
	// Array size 0; the block stays.
	void clear() { _data.clear(); }

	Allocator &allocator() const { return _data.allocator(); }

	// The characters and the terminator (see the invariant).
	Array<char> _data;

private:
	static char *empty_text();
	void assign(const char *s, uint32_t n);
};

} // namespace gorvane
