/*
 * Builds, assigns and appends text in a char array that keeps its zero terminator as the last
 * element. Constructors end in make(), which sizes fresh storage, while both assignments go
 * through assign(), which reuses the array. Text that points into the string's own array is copied
 * out first, because a resize may move what it points to.
 */
#include "foundation/collection/dynamic_string.h"

#include <cstring>

namespace gorvane {

namespace {
constexpr uint32_t MINIMUM_CAPACITY = 10;
}

DynamicString::DynamicString(Allocator &allocator) : _data(allocator) { make(nullptr, 0); }

DynamicString::DynamicString(Allocator &allocator, const char *text) : _data(allocator)
{
	make(text, uint32_t(std::strlen(text)));
}

DynamicString::DynamicString(Allocator &allocator, const char *text, uint32_t length) : _data(allocator)
{
	make(text, length);
}

DynamicString::DynamicString(const char *text, uint32_t start, uint32_t count, Allocator &allocator)
	: _data(allocator)
{
	const uint32_t length = uint32_t(std::strlen(text));
	if (start > length)
		start = length;
	// Comparing with length - start avoids the wrap that start + count could have; for "hello",
	// start 3 and count 9 give count 2 and the text "lo".
	if (count > length - start)
		count = length - start;
	make(text + start, count);
}

DynamicString::DynamicString(Allocator &allocator, const DynamicString &other) : _data(allocator)
{
	make(other.c_str(), other.length());
}

DynamicString::DynamicString(const DynamicString &other) : DynamicString(other.allocator(), other) {}

DynamicString &DynamicString::operator=(const char *text)
{
	assign(text, uint32_t(std::strlen(text)));
	return *this;
}

DynamicString &DynamicString::operator=(const DynamicString &other)
{
	if (this != &other)
		assign(other.c_str(), other.length());
	return *this;
}

DynamicString &DynamicString::operator+=(const char *text)
{
	const uint32_t old_length = length();
	const uint32_t added = uint32_t(std::strlen(text));
	if (text >= _data.begin() && text < _data.end()) {
		// Appending (a part of) itself: copy the text out before the storage may move.
		DynamicString copy(allocator(), text);
		return *this += copy.c_str();
	}
	_data.resize(old_length + added + 1);
	// Copies the terminator too, over the old one: "abc" plus "de" resizes to 6 and writes 3 bytes
	// from index 3.
	std::memcpy(_data.begin() + old_length, text, added + 1);
	return *this;
}

DynamicString &DynamicString::operator+=(char c)
{
	const uint32_t old_length = length();
	_data.resize(old_length + 2);
	_data[old_length] = c;
	_data[old_length + 1] = 0;
	return *this;
}

// A new string takes the capacity its text needs (at least the minimum), not the growth rule's.
void DynamicString::make(const char *text, uint32_t length)
{
	_data.set_capacity(length + 1 > MINIMUM_CAPACITY ? length + 1 : MINIMUM_CAPACITY);
	_data.resize(length + 1);
	// An empty string may come with a null text, which memcpy must not be given.
	if (length)
		std::memcpy(_data.begin(), text, length);
	_data[length] = 0;
}

void DynamicString::assign(const char *text, uint32_t length)
{
	if (text >= _data.begin() && text < _data.end()) {
		DynamicString copy(allocator(), text);
		// The copy ran to the text's own terminator, so it is cut to the requested length.
		copy._data.resize(length + 1);
		copy._data[length] = 0;
		return assign(copy.c_str(), length);
	}
	_data.resize(length + 1);
	std::memcpy(_data.begin(), text, length);
	_data[length] = 0;
}

bool operator<(const DynamicString &a, const DynamicString &b)
{
	return std::strcmp(a.c_str(), b.c_str()) < 0;
}

bool operator==(const DynamicString &a, const DynamicString &b)
{
	// The length test comes first, so memcmp never reads past the shorter string.
	return a.length() == b.length() && std::memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

} // namespace gorvane
