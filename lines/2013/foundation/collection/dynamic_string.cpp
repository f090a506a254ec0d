/*
 * Builds and assigns zero-terminated strings on top of a byte vector, with the terminating zero
 * counted in every size passed to it. Both assignments go through assign, which keeps the target's
 * allocator and reuses its buffer when the text fits.
 */
#include "foundation/collection/dynamic_string.h"

#include <cstring>

namespace gorvane {
namespace {

constexpr uint32_t MINIMUM_CAPACITY = 10;

} // namespace

DynamicString::DynamicString(Allocator &allocator) : Vector<char>(allocator)
{
	set_capacity(MINIMUM_CAPACITY);
	Vector<char>::resize(1);
	(*this)[0] = 0;
}

DynamicString::DynamicString(Allocator &allocator, const char *text) : Vector<char>(allocator)
{
	const uint32_t n = uint32_t(std::strlen(text)) + 1;
	set_capacity(n > MINIMUM_CAPACITY ? n : MINIMUM_CAPACITY);
	Vector<char>::resize(n);
	std::memcpy(begin(), text, n);
}

DynamicString::DynamicString(Allocator &allocator, const char *text, uint32_t length)
	: Vector<char>(allocator)
{
	const uint32_t n = length + 1;
	set_capacity(n > MINIMUM_CAPACITY ? n : MINIMUM_CAPACITY);
	// Copied whole rather than made a zero byte at a time and overwritten.
	push_bytes(text, length);
	push_back(0);
}

DynamicString::DynamicString(uint32_t n, Allocator &allocator) : Vector<char>(allocator)
{
	// Leaves size 0 without even a zero, so length() has no meaning until a text is assigned.
	if (n == 0)
		return;
	set_capacity(n > MINIMUM_CAPACITY ? n : MINIMUM_CAPACITY);
	Vector<char>::resize(n);
}

void DynamicString::resize(uint32_t n) { Vector<char>::resize(n); }

void DynamicString::assign(const char *bytes, uint32_t n)
{
	if (bytes >= begin() && bytes < end()) {
		// Part of this string's own text.
		std::memmove(begin(), bytes, n);
		// Shrinks only after the move, which still needs the tail: assigning "corwind" from its
		// fourth character moves 5 bytes forward, then cuts the size from 8 to 5.
		Vector<char>::resize(n);
		return;
	}
	if (n > capacity())
		grow(n);
	Vector<char>::resize(n);
	std::memcpy(begin(), bytes, n);
}

DynamicString &DynamicString::operator=(const DynamicString &other)
{
	if (this != &other)
		assign(other.begin(), other.size());
	return *this;
}

DynamicString &DynamicString::operator=(const char *text)
{
	assign(text, uint32_t(std::strlen(text)) + 1);
	return *this;
}

bool operator==(const DynamicString &a, const char *b)
{
	// A string of size 0 equals nothing, not even "".
	return a.size() > 0 && std::strcmp(a.c_str(), b) == 0;
}

} // namespace gorvane
