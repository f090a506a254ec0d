#pragma once

// Array<T>: a growable array of plain elements over an allocator.
//  - Fields: _size, _capacity (32-bit), _data (null while the capacity is 0), _allocator.
//  - Growing does not initialise new elements; shrinking runs no destructor.
//  - Capacity grows to the larger of the request and twice the old capacity plus 10 (10, 30,
//    70, ...), or more when the allocator reports a larger usable size.
//  - clear() keeps the storage; set_capacity(0) frees it.

#include <cstdint>
#include <cstring>
#include <utility>

#include "foundation/collection/array_storage.h"
#include "foundation/error/assert.h"

namespace gorvane {

class Allocator;

template <class T> class Array
{
public:
	explicit Array(Allocator &allocator) : _allocator(&allocator) {}
	Array(const Array &other) : _allocator(other._allocator) { *this = other; }
	~Array() { set_capacity(0); }

	Array &operator=(const Array &other)
	{
		if (this == &other)
			return *this;
		resize(other._size);
		if (_size)
			std::memcpy(_data, other._data, sizeof(T) * _size);
		return *this;
	}
	Array &operator=(Array &&other)
	{
		array_storage::check_move(_allocator, other._allocator);
		swap_fields(other);
		return *this;
	}

	uint32_t size() const { return _size; }
	uint32_t capacity() const { return _capacity; }
	bool empty() const { return _size == 0; }
	T *begin() { return _data; }
	T *end() { return _data + _size; }
	const T *begin() const { return _data; }
	const T *end() const { return _data + _size; }
	T &operator[](uint32_t i) { return _data[i]; }
	const T &operator[](uint32_t i) const { return _data[i]; }
	Allocator &allocator() const { return *_allocator; }

	T &back()
	{
		GV_ASSERT_TEXT(_size > 0, "gorvane::Array<T>::back", "_size > 0", "Assertion failed");
		return _data[_size - 1];
	}

	const T &back() const { return const_cast<Array *>(this)->back(); }

	void set_capacity(uint32_t n)
	{
		if (n == _capacity)
			return;
		if (n < _size)
			_size = n;
		if (n == 0) {
			array_storage::release(_allocator, _data);
			_data = nullptr;
			_capacity = 0;
			return;
		}
		_data = static_cast<T *>(
			array_storage::reallocate(_allocator, _data, _size, n, sizeof(T), alignof(T), _capacity));
	}
	void reserve(uint32_t n)
	{
		if (n > _capacity)
			set_capacity(n);
	}
	void resize(uint32_t n)
	{
		if (n > _capacity)
			set_capacity(array_storage::grown_capacity(_capacity, n));
		_size = n;
	}
	void push_back(const T &x)
	{
		if (_size + 1 > _capacity) {
			const T copy = x; // x may live in the storage about to move
			set_capacity(array_storage::grown_capacity(_capacity, _size + 1));
			_data[_size++] = copy;
			return;
		}
		_data[_size++] = x;
	}
	void pop_back() { --_size; }
	void clear() { resize(0); }

	uint32_t _size = 0;
	uint32_t _capacity = 0;
	T *_data = nullptr;
	Allocator *_allocator;

private:
	void swap_fields(Array &other)
	{
		std::swap(_size, other._size);
		std::swap(_capacity, other._capacity);
		std::swap(_data, other._data);
		std::swap(_allocator, other._allocator);
	}
};

} // namespace gorvane
