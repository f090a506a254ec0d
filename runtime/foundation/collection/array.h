#pragma once

// Array<T>: a growable sequence of plain elements in one block from its allocator.
//  - Invariant: _size <= _capacity; _data is null exactly when _capacity is 0.
//  - Elements are never constructed or destroyed: new elements hold whatever the block held.
//  - Growth, insertion and erasure move elements as raw bytes; pointers into the block die on growth.
//  - Growth takes max(wanted, 2 * capacity + 10) elements: 10, 30, 70, 150, ...
//  - clear() keeps the block; set_capacity(0) (and the destructor) gives it back.

#include "foundation/collection/array_storage.h"
#include "foundation/error/assert.h"

namespace gorvane {

template <class T> class Array
{
public:
	typedef T value_type;

	explicit Array(Allocator &a) : _allocator(&a) {}
	// For containers with static storage; they must not grow before they get an allocator.
	Array() : _allocator(nullptr) {}
	// Takes the source's allocator; the capacity is exactly the source's size.
	Array(const Array &o) : _allocator(o._allocator)
	{
		set_capacity(o._size);
		copy_from(o);
	}
	~Array() { set_capacity(0); }
	// Keeps this array's allocator.
	Array &operator=(const Array &o)
	{
		if (this != &o) {
			resize(o._size);
			copy_from(o);
		}
		return *this;
	}

	uint32_t size() const { return _size; }
	uint32_t capacity() const { return _capacity; }
	bool empty() const { return _size == 0; }
	T *begin() { return _data; }
	const T *begin() const { return _data; }
	T *end() { return _data + _size; }
	const T *end() const { return _data + _size; }
	// The last element's address; no check.
	T *back() { return _data + _size - 1; }
	Allocator &allocator() const { return *_allocator; }

	T &operator[](uint32_t i)
	{
		GV_ASSERT_MESSAGE(i < _size, "Array index out of bounds %d >= %d", int(i), int(_size));
		return _data[i];
	}
	const T &operator[](uint32_t i) const
	{
		GV_ASSERT_MESSAGE(i < _size, "Array index out of bounds %d >= %d", int(i), int(_size));
		return _data[i];
	}

	// Appends x's bytes. x may be an element of this array.
	void push_back(const T &x)
	{
		const T *source = array_storage::make_room_for_one(*_allocator, _data, _size, _capacity, &x);
		std::memcpy(static_cast<void *>(_data + _size), static_cast<const void *>(source), sizeof(T));
		++_size;
	}
	// Drops the last element; no check.
	void pop_back() { --_size; }
	// New elements are not initialised.
	void resize(uint32_t n)
	{
		if (n > _capacity)
			grow(n);
		_size = n;
	}
	// Size 0; the block stays.
	void clear() { resize(0); }
	void reserve(uint32_t n)
	{
		if (n > _capacity)
			grow(n);
	}
	void set_capacity(uint32_t n)
	{
		if (n == _capacity)
			return;
		if (n < _size)
			resize(n);
		array_storage::replace_block(*_allocator, _data, _size, _capacity, n);
	}
	// Removes *pos by moving the later elements down as bytes; returns pos.
	T *erase(T *pos)
	{
		GV_ASSERT_MESSAGE(pos >= begin() && pos < end(), "Trying to remove outside array.");
		array_storage::close_gap(pos, end());
		--_size;
		return pos;
	}

private:
	void grow(uint32_t wanted) { set_capacity(array_storage::grown_capacity(_capacity, wanted)); }

	void copy_from(const Array &o)
	{
		if (o._size)
			std::memcpy(static_cast<void *>(_data), static_cast<const void *>(o._data),
				uint64_t(o._size) * sizeof(T));
		_size = o._size;
	}

	uint32_t _size = 0;
	uint32_t _capacity = 0;
	T *_data = nullptr;
	Allocator *_allocator;
};

} // namespace gorvane
