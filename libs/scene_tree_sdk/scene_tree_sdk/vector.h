#pragma once

// The scene-tree SDK's allocator interface, growable array and text. The SDK does not use the
// foundation's containers: every byte of a scene database goes through one IAllocator.
//
// vector<T, SizeType>: _size live elements in storage for _capacity; _data is null until storage
// is first made (a vector shrunk to 0 keeps the 0-byte block its allocator returned, given back by
// the destructor); the allocator is not owned and must outlive the vector.
//  - Plain elements (trivially copyable: bytes, u32, f32) are copied as bytes; their storage grows
//    and shrinks through IAllocator::reallocate. New plain elements from resize/extend are unset.
//  - Record elements are constructed with an IAllocator pointer, copied, moved and destroyed one by
//    one; their storage is replaced by allocate, element-wise move and deallocate.
//  - push_back and emplace_back grow to 2 * capacity + 10 (10, 30, 70, 150 ...); reserve and resize
//    take exactly what they are asked for. After resize(n) the capacity is n: growing one at a time
//    through resize reallocates at every step.
//  - Default record elements use the vector's allocator; copy and move construction keep the
//    source's allocator; assignment keeps the target's.
//  - Pointers to elements die when the storage is replaced. Moving a record keeps its own inner
//    storage in place, so a pointer into a nested vector survives growth of the outer one.
// Every failed precondition goes to the foundation's assertion handler with this header as source.

#include "foundation/error/assert.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace scene_tree_sdk {

class IAllocator
{
public:
	virtual ~IAllocator() {}
	// Null only when no memory is left; a request of 0 bytes still gets a block.
	virtual void *allocate(uint64_t size, uint32_t alignment) = 0;
	// A block of new_size holding the first min(old, new) bytes of ptr, which is released.
	// ptr may be null with old_size 0. Null only when no memory is left.
	virtual void *reallocate(void *ptr, uint64_t old_size, uint64_t new_size, uint32_t alignment) = 0;
	// Releases a block of `size` bytes; must accept null with size 0.
	virtual void deallocate(void *ptr, uint64_t size) = 0;
};

template <class T> struct is_plain_element : std::is_trivially_copyable<T>
{};

template <class T, class SizeType = uint32_t> class vector
{
public:
	typedef T value_type;
	typedef SizeType size_type;

	explicit vector(IAllocator *allocator = nullptr) : _allocator(allocator) {}
	vector(const vector &o) : _allocator(o._allocator)
	{
		reserve(o._size);
		copy_construct_from(o);
	}
	vector(vector &&o) noexcept
		: _size(o._size), _capacity(o._capacity), _data(o._data), _allocator(o._allocator)
	{
		o._size = 0;
		o._capacity = 0;
		o._data = nullptr;
	}
	~vector() { destroy(); }

	// Resizes to o's size and copies its elements; keeps this vector's allocator.
	vector &operator=(const vector &o)
	{
		if (this == &o)
			return *this;
		resize(o._size);
		if constexpr (PLAIN) {
			if (o._size)
				std::memcpy(_data, o._data, sizeof(T) * o._size);
		} else {
			for (SizeType i = 0; i < o._size; ++i)
				_data[i] = o._data[i];
		}
		return *this;
	}

	SizeType size() const { return _size; }
	SizeType capacity() const { return _capacity; }
	bool empty() const { return _size == 0; }
	IAllocator *allocator() const { return _allocator; }
	T *begin() { return _data; }
	const T *begin() const { return _data; }
	T *end() { return _data + _size; }
	const T *end() const { return _data + _size; }

	T &operator[](SizeType i)
	{
		check_index(i);
		return _data[i];
	}
	const T &operator[](SizeType i) const
	{
		check_index(i);
		return _data[i];
	}
	T &front()
	{
		GV_ASSERT_MESSAGE(_size > 0, "front() called on an empty vector!");
		return _data[0];
	}
	const T &front() const
	{
		GV_ASSERT_MESSAGE(_size > 0, "front() called on an empty vector!");
		return _data[0];
	}
	T &back()
	{
		GV_ASSERT_MESSAGE(_size > 0, "back() called on an empty vector!");
		return _data[_size - 1];
	}
	const T &back() const
	{
		GV_ASSERT_MESSAGE(_size > 0, "back() called on an empty vector!");
		return _data[_size - 1];
	}

	void push_back(const T &value)
	{
		check_room();
		if (_size < _capacity) {
			T *slot = construct_default(_data + _size);
			++_size;
			*slot = value;
			return;
		}
		// value may live in this very vector: copy it out before the storage moves.
		typename std::aligned_storage<sizeof(T), alignof(T)>::type temp;
		T *t = construct_default(reinterpret_cast<T *>(&temp));
		*t = value;
		append_moved(*t);
	}
	void push_back(T &&value)
	{
		check_room();
		if (_size < _capacity) {
			new (_data + _size) T(static_cast<const T &>(value));
			++_size;
			return;
		}
		typename std::aligned_storage<sizeof(T), alignof(T)>::type temp;
		T *t = new (&temp) T(std::move(value));
		append_moved(*t);
	}
	// Vectors of strings also take C texts.
	template <class U = T, class = decltype(std::declval<U &>().assign((const char *)nullptr))>
	void push_back(const char *text)
	{
		check_room();
		if (_size == _capacity)
			reserve(grown_capacity());
		T *slot = construct_default(_data + _size);
		++_size;
		slot->assign(text);
	}

	// A default element at the end, returned.
	T &emplace_back()
	{
		check_room();
		if (_size == _capacity)
			reserve(grown_capacity());
		T *slot = construct_default(_data + _size);
		++_size;
		return *slot;
	}

	// n unset elements at the end (for byte vectors); returns the first of them.
	T *extend(SizeType n)
	{
		check_room();
		const uint64_t wanted = uint64_t(_size) + n;
		if (wanted > _capacity) {
			const uint64_t grown = grown_capacity();
			reserve(wanted > grown ? wanted : grown);
		}
		T *first = _data + _size;
		_size = SizeType(_size + n);
		return first;
	}

	// Capacity becomes n when n is above it; never shrinks.
	void reserve(uint64_t n)
	{
		const uint64_t clamped_capacity = n > MAX_SIZE ? MAX_SIZE : n;
		const uint64_t capacity = n;
		GV_ASSERT_MESSAGE(clamped_capacity == capacity, "SizeType is too small! Ran out of room!");
		if (n <= _capacity)
			return;
		GV_ASSERT_MESSAGE(_allocator != nullptr, "Vector has not been initialized with an allocator!");
		replace_storage(SizeType(n));
	}

	// Size and capacity become n.
	void resize(uint64_t n)
	{
		if (n > _capacity)
			reserve(n);
		const SizeType count = SizeType(n);
		if constexpr (!PLAIN) {
			for (SizeType i = _size; i < count; ++i)
				construct_default(_data + i);
			for (SizeType i = _size; i > count; --i)
				_data[i - 1].~T();
		}
		_size = count;
		if (count < _capacity)
			replace_storage(count);
	}

	SizeType _size = 0;
	SizeType _capacity = 0;
	T *_data = nullptr;
	IAllocator *_allocator;

private:
	static constexpr bool PLAIN = is_plain_element<T>::value;
	static constexpr uint64_t MAX_SIZE = std::numeric_limits<SizeType>::max();
	static constexpr uint32_t RECORD_ALIGNMENT = 8;

	void check_index(SizeType i) const
	{
		GV_ASSERT_MESSAGE(i < _size, "Vector index out of bounds %llu >= %llu", (unsigned long long)i,
			(unsigned long long)_size);
	}
	void check_room() const
	{
		GV_ASSERT_MESSAGE(_size < MAX_SIZE, "SizeType is too small! Ran out of room!");
	}
	// 2 * capacity + 10 without 32-bit overflow; reserve refuses what SizeType cannot hold.
	uint64_t grown_capacity() const { return 2 * uint64_t(_capacity) + 10; }

	// Plain elements start as zero bytes, records with the vector's allocator.
	T *construct_default(T *at)
	{
		if constexpr (PLAIN) {
			std::memset(at, 0, sizeof(T));
			return at;
		} else {
			return new (at) T(_allocator);
		}
	}

	// Grows by one, moves `temp` into the new last place and destroys it.
	void append_moved(T &temp)
	{
		reserve(grown_capacity());
		new (_data + _size) T(std::move(temp));
		++_size;
		temp.~T();
	}

	void copy_construct_from(const vector &o)
	{
		if constexpr (PLAIN) {
			if (o._size)
				std::memcpy(_data, o._data, sizeof(T) * o._size);
		} else {
			for (SizeType i = 0; i < o._size; ++i)
				new (_data + i) T(o._data[i]);
		}
		_size = o._size;
	}

	// Storage of exactly n elements holding the first min(size, n) live ones; capacity becomes n.
	void replace_storage(SizeType n)
	{
		if constexpr (PLAIN) {
			_data = static_cast<T *>(_allocator->reallocate(
				_data, uint64_t(_capacity) * sizeof(T), uint64_t(n) * sizeof(T), alignof(T)));
			_capacity = n;
			GV_ASSERT_MESSAGE(_data != nullptr, "reallocate failed! Out of memory?");
		} else {
			replace_records(n);
		}
	}

	void replace_records(SizeType n)
	{
		T *new_data = static_cast<T *>(_allocator->allocate(uint64_t(n) * sizeof(T), RECORD_ALIGNMENT));
		GV_ASSERT_MESSAGE(new_data != nullptr, "allocate failed! Out of memory?");
		const SizeType live = _size < n ? _size : n;
		for (SizeType i = 0; i < live; ++i) {
			new (new_data + i) T(std::move(_data[i]));
			_data[i].~T();
		}
		_allocator->deallocate(_data, uint64_t(_capacity) * sizeof(T));
		_data = new_data;
		_capacity = n;
	}

	void destroy()
	{
		if (!_data)
			return;
		if constexpr (!PLAIN) {
			for (SizeType i = 0; i < _size; ++i)
				_data[i].~T();
		}
		_allocator->deallocate(_data, uint64_t(_capacity) * sizeof(T));
		_size = 0;
		_capacity = 0;
		_data = nullptr;
	}
};

// UTF-8 text: the characters and a terminating zero, so _size is the length plus one; the empty
// text is an empty vector (no terminator).
class string : public vector<char>
{
public:
	explicit string(IAllocator *allocator = nullptr) : vector<char>(allocator) {}
	string(const string &o) = default;
	string(string &&o) noexcept = default;
	// Resizes to o's size and copies its bytes; keeps this string's allocator.
	string &operator=(const string &o)
	{
		vector<char>::operator=(o);
		return *this;
	}

	// Null or "" makes the string empty.
	void assign(const char *text)
	{
		if (!text || !*text) {
			resize(0);
			return;
		}
		const size_t length = std::strlen(text);
		resize(uint64_t(length) + 1);
		std::memcpy(_data, text, length + 1);
	}

	const char *c_str() const { return _size ? _data : ""; }
	// Byte-wise up to the terminator; the empty string equals "".
	bool operator==(const char *text) const { return std::strcmp(c_str(), text ? text : "") == 0; }
	bool operator!=(const char *text) const { return !(*this == text); }
};

} // namespace scene_tree_sdk
