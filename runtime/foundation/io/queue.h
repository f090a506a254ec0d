#pragma once

// Queue<T>: a ring buffer of plain elements over a Vector.
//  - The capacity is the vector's size; element i lives at (_offset + i) % capacity.
//  - push_back on a full queue grows it to 16 when twice the capacity is 16 or less, else to twice
//    the capacity; the elements that had wrapped to the front of the storage move to the places
//    right behind the old end, so the order of waiting elements survives the growth.

#include "foundation/collection/vector.h"

#include <cstring>

namespace gorvane {

template <class T> class Queue
{
public:
	explicit Queue(Allocator &a) : _data(a) {}

	uint32_t size() const { return _size; }
	uint32_t capacity() const { return _data.size(); }
	bool empty() const { return _size == 0; }

	T &operator[](uint32_t i) { return _data[(_offset + i) % _data.size()]; }
	// Element 0; asserts "_size > 0".
	T &front()
	{
		GV_ASSERT(_size > 0);
		return (*this)[0];
	}

	void push_back(const T &x)
	{
		if (_size == _data.size())
			grow();
		++_size;
		(*this)[_size - 1] = x;
	}
	// Drops element 0; asserts "_size > 0".
	void pop_front()
	{
		GV_ASSERT(_size > 0);
		_offset = (_offset + 1) % _data.size();
		--_size;
	}

private:
	void grow()
	{
		uint32_t old_capacity = _data.size();
		uint32_t capacity = old_capacity * 2 <= 16 ? 16 : old_capacity * 2;
		_data.resize(capacity);
		// Elements 0.._offset-1 of the storage had wrapped; they now follow the old end.
		for (uint32_t i = 0; i < _offset; ++i)
			_data[old_capacity + i] = _data[i];
	}

	Vector<T> _data;
	uint32_t _offset = 0;
	uint32_t _size = 0;
};

} // namespace gorvane
