#pragma once

// Vector<T>: a growable sequence of elements with constructors and destructors.
//  - Same block, growth and byte relocation rules as Array; relocation runs no constructor.
//  - Every element it adds is constructed (with the vector's allocator when T takes one) and then
//    assigned, so added elements belong to the vector's allocator whatever x belonged to.
//  - Shrinking destroys from the last element down. pop_back() and erase() destroy nothing:
//    they are for plain elements.

#include "foundation/collection/array_storage.h"
#include "foundation/collection/construct.h"
#include "foundation/error/assert.h"

namespace gorvane {

template <class T> class Vector
{
public:
	typedef T value_type;

	explicit Vector(Allocator &a) : _allocator(&a) {}
	// For containers with static storage: set_allocator() before the first growth.
	Vector() : _allocator(nullptr) {}
	Vector(const Vector &) = delete;
	~Vector() { set_capacity(0); }
	// Keeps this vector's allocator; elements are assigned one by one.
	Vector &operator=(const Vector &o)
	{
		if (this == &o)
			return *this;
		resize(o._size);
		for (uint32_t i = 0; i < _size; ++i)
			_data[i] = o._data[i];
		return *this;
	}
	void set_allocator(Allocator &a) { _allocator = &a; }

	uint32_t size() const { return _size; }
	uint32_t capacity() const { return _capacity; }
	bool empty() const { return _size == 0; }
	T *begin() { return _data; }
	const T *begin() const { return _data; }
	T *end() { return _data + _size; }
	const T *end() const { return _data + _size; }
	Allocator &allocator() const { return *_allocator; }

	T &operator[](uint32_t i)
	{
		GV_ASSERT_MESSAGE(i < _size, "Vector index out of bounds %d >= %d", int(i), int(_size));
		return _data[i];
	}
	const T &operator[](uint32_t i) const
	{
		GV_ASSERT_MESSAGE(i < _size, "Vector index out of bounds %d >= %d", int(i), int(_size));
		return _data[i];
	}
	T &front()
	{
		GV_ASSERT(_size > 0);
		return _data[0];
	}
	T &back()
	{
		GV_ASSERT(_size > 0);
		return _data[_size - 1];
	}

	// x may be an element of this vector.
	void push_back(const T &x)
	{
		const T *source = array_storage::make_room_for_one(*_allocator, _data, _size, _capacity, &x);
		construct_default<T>(_data + _size, *_allocator);
		_data[_size] = *source;
		++_size;
	}
	// Drops the last element without destroying it; no check.
	void pop_back() { --_size; }
	void resize(uint32_t n)
	{
		if (n > _capacity)
			grow(n);
		while (_size < n) {
			construct_default<T>(_data + _size, *_allocator);
			++_size;
		}
		while (_size > n) {
			--_size;
			_data[_size].~T();
		}
	}
	// Destroys every element; the block stays.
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
	// Inserts a copy of x before pos; returns the new element. x may be an element of this vector.
	T *insert(T *pos, const T &x)
	{
		uint32_t at = uint32_t(pos - _data);
		const T *source = array_storage::make_room_for_one(*_allocator, _data, _size, _capacity, &x);
		uint32_t index = array_storage::index_in(_data, _size, source);
		pos = _data + at;
		std::memmove(
			static_cast<void *>(pos + 1), static_cast<const void *>(pos), uint64_t(_size - at) * sizeof(T));
		// An element at or after pos has moved up one place.
		if (index < _size && index >= at)
			source = _data + index + 1;
		construct_default<T>(pos, *_allocator);
		*pos = *source;
		++_size;
		return pos;
	}
	// Removes *pos by moving the later elements down as bytes, without destroying it; returns pos.
	T *erase(T *pos)
	{
		GV_ASSERT_MESSAGE(pos >= begin() && pos < end(), "Trying to remove outside vector.");
		array_storage::close_gap(pos, end());
		--_size;
		return pos;
	}

private:
	void grow(uint32_t wanted) { set_capacity(array_storage::grown_capacity(_capacity, wanted)); }

	uint32_t _size = 0;
	uint32_t _capacity = 0;
	T *_data = nullptr;
	Allocator *_allocator;
};

} // namespace gorvane
