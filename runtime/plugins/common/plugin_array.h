#pragma once
// PluginArray<T>: the plug-ins' growable array of plain elements.
//
// Invariant: `_size <= _capacity`; `_data` holds `_capacity` elements from `_allocator`, or is
// null when the capacity is 0. Plain elements are never constructed or destroyed: storage moves
// by copying bytes. An array of arrays constructs each new inner array empty over the outer
// array's allocator and releases an inner array's storage when it leaves the array.
//
// Growth: `grow(min)` goes to max(2 × capacity + 10, min), so one element in an empty array gives
// capacity 10 and a full array of 10 grows to 30. When the allocator has no memory the array
// stays as it was and the call reports false (or null).

#include "plugin_allocator.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace plugins {

template <typename T> class PluginArray;

template <typename T> struct IsPluginArray : std::false_type
{};
template <typename T> struct IsPluginArray<PluginArray<T>> : std::true_type
{};

template <typename T> class PluginArray
{
public:
	explicit PluginArray(PluginAllocator *allocator) : _allocator(allocator) {}
	~PluginArray() { release(); }
	PluginArray(const PluginArray &) = delete;
	PluginArray &operator=(const PluginArray &) = delete;

	uint32_t size() const { return _size; }
	uint32_t capacity() const { return _capacity; }
	bool empty() const { return _size == 0; }
	T *data() { return _data; }
	const T *data() const { return _data; }
	T *begin() { return _data; }
	T *end() { return _data + _size; }
	const T *begin() const { return _data; }
	const T *end() const { return _data + _size; }
	T &operator[](uint32_t i) { return _data[i]; }
	const T &operator[](uint32_t i) const { return _data[i]; }
	PluginAllocator *allocator() const { return _allocator; }

	// Exactly `n` elements of room; a smaller `n` than the size cuts the array to `n`.
	bool set_capacity(uint32_t n)
	{
		if (n == _capacity)
			return true;
		T *block = nullptr;
		if (n > 0) {
			block = static_cast<T *>(_allocator->allocate(uint64_t(n) * sizeof(T), alignof(T)));
			if (!block)
				return false;
		}
		if (n < _size) {
			release_elements(n, _size);
			_size = n;
		}
		if (_size > 0)
			std::memcpy(static_cast<void *>(block), static_cast<const void *>(_data), _size * sizeof(T));
		_allocator->deallocate(_data);
		_data = block;
		_capacity = n;
		return true;
	}

	bool grow(uint32_t min)
	{
		uint64_t doubled = uint64_t(_capacity) * 2 + 10;
		uint64_t target = doubled > min ? doubled : min;
		return set_capacity(target > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(target));
	}

	// `value` may be an element of this array.
	bool push_back(const T &value)
	{
		static_assert(!IsPluginArray<T>::value, "inner arrays are made with push_back()");
		alignas(T) unsigned char copy[sizeof(T)];
		std::memcpy(copy, static_cast<const void *>(&value), sizeof(T));
		T *slot = push_back();
		if (!slot)
			return false;
		std::memcpy(static_cast<void *>(slot), copy, sizeof(T));
		return true;
	}

	// The new last element (an empty inner array for arrays of arrays), or null without memory.
	T *push_back()
	{
		if (_size + 1 > _capacity && !grow(_size + 1))
			return nullptr;
		construct_elements(_size, _size + 1);
		return &_data[_size++];
	}

	bool resize(uint32_t n)
	{
		if (n > _capacity && !grow(n))
			return false;
		if (n > _size)
			construct_elements(_size, n);
		if (n < _size)
			release_elements(n, _size);
		_size = n;
		return true;
	}

	// Copies [first, last) in before `position`, moving the tail up; the range lies outside this array.
	bool insert(uint32_t position, const T *first, const T *last)
	{
		uint32_t count = static_cast<uint32_t>(last - first);
		if (count == 0)
			return true;
		if (_size + count > _capacity && !grow(_size + count))
			return false;
		std::memmove(static_cast<void *>(_data + position + count),
			static_cast<const void *>(_data + position), (_size - position) * sizeof(T));
		std::memcpy(
			static_cast<void *>(_data + position), static_cast<const void *>(first), count * sizeof(T));
		_size += count;
		return true;
	}

	// Back to size 0, capacity 0, no block. Nothing happens when the capacity is already 0.
	void release()
	{
		if (_capacity == 0)
			return;
		release_elements(0, _size);
		_size = 0;
		_allocator->deallocate(_data);
		_data = nullptr;
		_capacity = 0;
	}

private:
	void construct_elements(uint32_t from, uint32_t to)
	{
		if constexpr (IsPluginArray<T>::value) {
			for (uint32_t i = from; i < to; ++i)
				new (&_data[i]) T(_allocator);
		}
	}
	void release_elements(uint32_t from, uint32_t to)
	{
		if constexpr (IsPluginArray<T>::value) {
			for (uint32_t i = from; i < to; ++i)
				_data[i].release();
		}
	}

	uint32_t _size = 0;
	uint32_t _capacity = 0;
	T *_data = nullptr;
	PluginAllocator *_allocator;
};

} // namespace plugins
