#pragma once

// StringStream: text under construction in an allocator.
//  - The text is held without a terminator: size() counts its bytes only.
//  - c_str() writes a terminator behind the text without counting it (growing by the array rule
//    when full); the next append overwrites it.
//  - clear() empties the text and keeps the storage.

#include <cstdint>
#include <cstring>

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"

namespace gorvane {

class StringStream
{
public:
	explicit StringStream(Allocator &allocator) : _allocator(&allocator), _data(allocator) {}

	StringStream &operator<<(const char *text)
	{
		append(text, uint32_t(std::strlen(text)));
		return *this;
	}
	StringStream &operator<<(const DynamicString &text)
	{
		append(text.c_str(), text.length());
		return *this;
	}

	const char *c_str()
	{
		_data.push_back(0);
		_data.pop_back();
		return _data.begin();
	}
	uint32_t size() const { return _data.size(); }
	bool empty() const { return _data.empty(); }
	void clear() { _data.clear(); }
	Allocator &allocator() const { return *_allocator; }
	Array<char> &data() { return _data; }
	const Array<char> &data() const { return _data; }

	Allocator *_allocator;
	Array<char> _data;

private:
	void append(const char *bytes, uint32_t n)
	{
		if (n == 0)
			return;
		if (bytes >= _data.begin() && bytes < _data.end()) {
			// Appending a part of itself: the storage may move while growing.
			StringStream copy(*_allocator);
			copy.append(bytes, n);
			append(copy._data.begin(), n);
			return;
		}
		const uint32_t at = _data.size();
		_data.resize(at + n);
		std::memcpy(_data.begin() + at, bytes, n);
	}
};

} // namespace gorvane
