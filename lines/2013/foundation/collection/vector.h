#pragma once

// Vector<T>: the one growable sequence of the 2013 line.
//
// Invariants:
// - size <= capacity; data is null exactly while capacity is 0; the buffer comes from, and goes back
//   to, the allocator given at construction, which assignment and swap never change.
// - Elements move by raw byte copy when the buffer moves or a gap opens (no element of this line
//   points into itself).
// - Growth: push_back, the single insert and move_back_to grow to 2 * capacity + 10 (10, 30, 70, ...); every
//   other operation that needs m slots grows to max(m, 2 * capacity + 10). Only an explicit
//   set_capacity ever shrinks the buffer; resize(0) keeps it.
// - A new element takes the vector's allocator when its type holds one (see element.h).
// - push_back and insert of a value that lives in the same vector are safe: the value is copied
//   before the buffer moves.
// - An allocation that throws (an allocator that refuses) leaves the elements as they were: a buffer
//   moves only once the new one is there, and the single insert and emplace close the gap they
//   opened when the new element cannot be made.
// - Sizes are computed in 64 bits. A buffer whose bytes do not fit the allocator's 32-bit size ends
//   in the out-of-memory report, as an allocator that runs out does; growth past that size stops at
//   the largest buffer that fits when that still holds what is needed.

#include "foundation/collection/element.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace gorvane {

template <class T> class Vector
{
public:
	explicit Vector(Allocator &allocator) : _size(0), _capacity(0), _data(nullptr), _allocator(&allocator) {}

	Vector(const Vector &other) : _size(0), _capacity(0), _data(nullptr), _allocator(other._allocator)
	{
		set_capacity(other._size);
		for (uint32_t i = 0; i < other._size; ++i)
			new (_data + i) T(other._data[i]);
		_size = other._size;
	}

	Vector &operator=(const Vector &other)
	{
		if (this == &other)
			return *this;
		resize(other._size);
		for (uint32_t i = 0; i < _size; ++i)
			_data[i] = other._data[i];
		return *this;
	}

	~Vector()
	{
		if (_capacity != 0)
			set_capacity(0);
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
	void pop_back() { resize(_size - 1); }

	void set_capacity(uint32_t n)
	{
		if (n == _capacity)
			return;
		if (n < _size)
			resize(n);
		T *buffer = nullptr;
		if (n != 0) {
			GV_ASSERT_MESSAGE(n <= MAX_CAPACITY, "out of memory");
			buffer = static_cast<T *>(_allocator->allocate(uint32_t(n * sizeof(T)), element_alignment()));
			if (_size)
				std::memcpy(static_cast<void *>(buffer), static_cast<const void *>(_data), _size * sizeof(T));
		}
		_allocator->deallocate(_data);
		_data = buffer;
		_capacity = n;
	}

	// The most elements whose bytes fit the allocator's 32-bit block size.
	static constexpr uint32_t MAX_CAPACITY = uint32_t(0xFFFFFFFFull / sizeof(T));

	void grow(uint64_t n = 0)
	{
		GV_ASSERT_MESSAGE(n <= MAX_CAPACITY, "out of memory");
		uint64_t wanted = 2 * uint64_t(_capacity) + 10;
		if (wanted > MAX_CAPACITY)
			wanted = MAX_CAPACITY;
		set_capacity(uint32_t(n > wanted ? n : wanted));
	}

	void reserve(uint32_t n)
	{
		if (n > _capacity)
			grow(n);
	}

	void resize(uint32_t n)
	{
		if (n > _capacity)
			grow(n);
		while (_size < n) {
			construct_element<T>(_data + _size, *_allocator);
			++_size;
		}
		while (_size > n) {
			--_size;
			_data[_size].~T();
		}
	}

	void push_back(const T &value)
	{
		if (uint64_t(_size) + 1 > _capacity && owns(&value)) {
			const T copy(value);
			push_back(copy);
			return;
		}
		if (uint64_t(_size) + 1 > _capacity)
			grow(uint64_t(_size) + 1);
		construct_element<T>(_data + _size, *_allocator);
		_data[_size] = value;
		++_size;
	}

	// The new element's address.
	T *insert(T *position, const T &value)
	{
		if (owns(&value)) {
			const T copy(value);
			return insert(position, copy);
		}
		T *slot = open_gap(position);
		*slot = value;
		return slot;
	}

	// A default element.
	T *insert(T *position) { return open_gap(position); }

	// An element made in place from the arguments, which must not live in this vector. When making it
	// throws, the vector is as it was (but for its capacity).
	template <class... Args> T *emplace(T *position, Args &&...args)
	{
		position = make_room(position);
		try {
			new (position) T(static_cast<Args &&>(args)...);
		} catch (...) {
			close_gap(position);
			throw;
		}
		++_size;
		return position;
	}

	void insert(T *position, const T *first, const T *last)
	{
		const uint32_t count = uint32_t(last - first);
		if (count == 0)
			return;
		if (owns(first)) {
			// Growing or opening the gap would move the range under our feet.
			Vector copy(*_allocator);
			copy.insert(copy.begin(), first, last);
			insert(position, copy.begin(), copy.end());
			return;
		}
		const uint32_t index = uint32_t(position - _data);
		if (uint64_t(_size) + count > _capacity)
			grow(uint64_t(_size) + count);
		position = _data + index;
		std::memmove(static_cast<void *>(position + count), static_cast<const void *>(position),
			(_size - index) * sizeof(T));
		for (uint32_t i = 0; i < count; ++i) {
			new (position + i) T(first[i]);
			++_size;
		}
	}

	// Appends n elements byte for byte (T trivially copyable), growing as resize does; n may be 0 with
	// values null.
	void push_bytes(const T *values, uint32_t n)
	{
		static_assert(std::is_trivially_copyable<T>::value, "push_bytes copies bytes");
		if (n == 0)
			return;
		if (_size + n > _capacity)
			grow(_size + n);
		std::memcpy(static_cast<void *>(_data + _size), static_cast<const void *>(values), n * sizeof(T));
		_size += n;
	}

	// Moves the elements from index `first` on to the end of `destination` by byte copy: nothing is
	// copied, constructed or destroyed, and each element keeps the allocator it holds.
	void move_tail_to(uint32_t first, Vector &destination)
	{
		GV_ASSERT(first <= _size && &destination != this);
		const uint32_t count = _size - first;
		if (count == 0)
			return;
		destination.reserve(destination._size + count);
		std::memcpy(static_cast<void *>(destination._data + destination._size),
			static_cast<const void *>(_data + first), count * sizeof(T));
		destination._size += count;
		_size = first;
	}

	// Moves the last element by byte copy into `destination` at `index`, opening the gap as the
	// single insert does.
	void move_back_to(Vector &destination, uint32_t index)
	{
		GV_ASSERT(_size > 0 && index <= destination._size && &destination != this);
		if (destination._size + 1 > destination._capacity)
			destination.set_capacity(2 * destination._capacity + 10);
		T *slot = destination._data + index;
		std::memmove(static_cast<void *>(slot + 1), static_cast<const void *>(slot),
			(destination._size - index) * sizeof(T));
		std::memcpy(static_cast<void *>(slot), static_cast<const void *>(_data + _size - 1), sizeof(T));
		++destination._size;
		--_size;
	}

	// Each vector keeps its own allocator: with two allocators the contents go through a copy.
	void swap(Vector &other)
	{
		if (_allocator != other._allocator) {
			Vector temporary(*this);
			*this = other;
			other = temporary;
			return;
		}
		std::swap(_size, other._size);
		std::swap(_capacity, other._capacity);
		std::swap(_data, other._data);
	}

private:
	static constexpr uint32_t element_alignment() { return alignof(T) < 4 ? 4 : uint32_t(alignof(T)); }

	bool owns(const T *p) const { return p >= _data && p < _data + _size; }

	T *open_gap(T *position)
	{
		position = make_room(position);
		try {
			construct_element<T>(position, *_allocator);
		} catch (...) {
			close_gap(position);
			throw;
		}
		++_size;
		return position;
	}

	// Moves the tail back over the raw slot make_room left at the position.
	void close_gap(T *position)
	{
		std::memmove(static_cast<void *>(position), static_cast<const void *>(position + 1),
			(_size - uint32_t(position - _data)) * sizeof(T));
	}

	// Moves the tail up one slot; the slot at the position is left raw and not yet counted.
	T *make_room(T *position)
	{
		const uint32_t index = uint32_t(position - _data);
		if (uint64_t(_size) + 1 > _capacity)
			grow(uint64_t(_size) + 1);
		position = _data + index;
		std::memmove(static_cast<void *>(position + 1), static_cast<const void *>(position),
			(_size - index) * sizeof(T));
		return position;
	}

	uint32_t _size;
	uint32_t _capacity;
	T *_data;
	Allocator *_allocator;
};

// Assigns [first, last) onto the range at `destination`; its end.
template <class T> T *copy(const T *first, const T *last, T *destination)
{
	for (; first != last; ++first, ++destination)
		*destination = *first;
	return destination;
}

} // namespace gorvane
