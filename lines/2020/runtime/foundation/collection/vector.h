#pragma once

// Vector<T>: the layout and growth of Array<T> (see array.h), for elements with constructors.
//  - New elements are value-initialised; element types constructible from an Allocator& get the
//    vector's allocator (a DynamicString element lives in the vector's allocator).
//  - Surplus elements are destroyed from the last one down; the storage moves by byte copies, so
//    elements must not depend on their own address.

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/collection/array_storage.h"
#include "foundation/error/assert.h"

namespace gorvane {

class Allocator;

namespace construct {

template <class T> void make_default(T *p, Allocator &a)
{
	if constexpr (std::is_constructible<T, Allocator &>::value)
		new (p) T(a);
	else
		new (p) T();
}

template <class T> void make_copy(T *p, Allocator &a, const T &x)
{
	if constexpr (std::is_constructible<T, Allocator &, const T &>::value)
		new (p) T(a, x);
	else
		new (p) T(x);
}

} // namespace construct

template <class T> class Vector
{
public:
	explicit Vector(Allocator &allocator) : _allocator(&allocator) {}
	Vector(Allocator &allocator, const Vector &other) : _allocator(&allocator) { *this = other; }
	Vector(const Vector &other) : _allocator(other._allocator) { *this = other; }
	~Vector() { set_capacity(0); }

	Vector &operator=(const Vector &other)
	{
		if (this == &other)
			return *this;
		resize(0);
		reserve(other._size);
		for (uint32_t i = 0; i < other._size; ++i)
			construct::make_copy(_data + i, *_allocator, other._data[i]);
		_size = other._size;
		return *this;
	}
	Vector &operator=(Vector &&other)
	{
		array_storage::check_move(_allocator, other._allocator);
		std::swap(_size, other._size);
		std::swap(_capacity, other._capacity);
		std::swap(_data, other._data);
		std::swap(_allocator, other._allocator);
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
		GV_ASSERT_TEXT(_size > 0, "gorvane::Vector<T>::back", "_size > 0", "Assertion failed");
		return _data[_size - 1];
	}

	const T &back() const { return const_cast<Vector *>(this)->back(); }

	void set_capacity(uint32_t n)
	{
		if (n == _capacity)
			return;
		if (n < _size)
			resize(n);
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
		for (uint32_t i = _size; i < n; ++i)
			construct::make_default(_data + i, *_allocator);
		for (uint32_t i = _size; i > n; --i)
			_data[i - 1].~T();
		_size = n;
	}
	void push_back(const T &x)
	{
		if (_size + 1 > _capacity) {
			// x may live in the storage about to move: build the new block first.
			Vector grown(*_allocator);
			grown.set_capacity(array_storage::grown_capacity(_capacity, _size + 1));
			construct::make_copy(grown._data + _size, *_allocator, x);
			relocate_into(grown);
			return;
		}
		construct::make_copy(_data + _size, *_allocator, x);
		++_size;
	}
	// Inserts a copy of x before `position`, moving the later elements up by one.
	void insert(uint32_t position, const T &x)
	{
		push_back(x);
		if (position + 1 >= _size)
			return;
		alignas(T) unsigned char last[sizeof(T)];
		std::memcpy(last, _data + _size - 1, sizeof(T));
		std::memmove(
			static_cast<void *>(_data + position + 1), _data + position, sizeof(T) * (_size - 1 - position));
		std::memcpy(static_cast<void *>(_data + position), last, sizeof(T));
	}
	void pop_back()
	{
		_data[_size - 1].~T();
		--_size;
	}
	void clear() { resize(0); }

	uint32_t _size = 0;
	uint32_t _capacity = 0;
	T *_data = nullptr;
	Allocator *_allocator;

private:
	// Moves the elements' bytes into `grown` (one element already built at index _size) and
	// takes its storage.
	void relocate_into(Vector &grown)
	{
		if (_size)
			std::memcpy(static_cast<void *>(grown._data), _data, sizeof(T) * _size);
		array_storage::release(_allocator, _data);
		_data = grown._data;
		_capacity = grown._capacity;
		++_size;
		grown._data = nullptr;
		grown._capacity = 0;
	}
};

} // namespace gorvane
