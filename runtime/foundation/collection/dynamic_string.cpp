#include "foundation/collection/dynamic_string.h"

#include "foundation/collection/string.h"

#include <cstring>

namespace gorvane {

namespace {

// True when p lies within the block of `a`; such text must be read before the block changes.
bool lies_in(const Array<char> &a, const char *p)
{
	return a.size() && p >= a.begin() && p < a.begin() + a.size();
}

} // namespace

char *DynamicString::empty_text()
{
	static char empty[1] = {0};
	return empty;
}

DynamicString::DynamicString(Allocator &a, const char *s) : _data(a)
{
	if (s && *s)
		assign(s, strlen32(s));
}

DynamicString::DynamicString(Allocator &a, const char *s, uint32_t n) : _data(a)
{
	if (n)
		assign(s, n);
}

DynamicString &DynamicString::operator=(const char *s)
{
	const uint32_t n = strlen32(s);
	if (n == 0)
		_data.clear();
	else
		assign(s, n);
	return *this;
}

DynamicString &DynamicString::operator=(const DynamicString &o)
{
	_data = o._data;
	return *this;
}

void DynamicString::assign(const char *s, uint32_t n)
{
	// Text from this string's own block is at least as long as the new size, so the resize does not
	// move the block; memmove copes with the overlap.
	_data.resize(n + 1);
	std::memmove(_data.begin(), s, n);
	_data[n] = 0;
}

void DynamicString::resize(uint32_t n)
{
	const bool was_empty = _data.size() == 0;
	_data.resize(n + 1);
	if (was_empty)
		_data[0] = 0;
	_data[n] = 0;
}

DynamicString &DynamicString::operator+=(const char *s)
{
	const uint32_t n = strlen32(s);
	if (n == 0)
		return *this;
	const uint32_t at = length();
	if (lies_in(_data, s)) {
		// Appending a part of itself: keep the offset, the block may move.
		const uint32_t offset = uint32_t(s - _data.begin());
		extend(n);
		std::memmove(_data.begin() + at, _data.begin() + offset, n);
		return *this;
	}
	extend(n);
	std::memcpy(_data.begin() + at, s, n);
	return *this;
}

DynamicString &DynamicString::operator+=(char c)
{
	extend(1);
	_data[length() - 1] = c;
	return *this;
}

void DynamicString::terminate()
{
	if (_data.size() == 0)
		_data.push_back(0);
}

} // namespace gorvane
