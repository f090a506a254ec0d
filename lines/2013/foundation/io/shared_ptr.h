#pragma once

// SharedPtr<T>: the object, the allocator that made it and a shared count (taken from the same
// allocator). The last release runs the object's destructor and frees the object and the count;
// every release leaves this copy empty. A null count (the allocator gave none) never frees.

#include "foundation/memory/allocator.h"

#include <cstdint>

namespace gorvane {

template <class T> class SharedPtr
{
public:
	SharedPtr() : _object(nullptr), _allocator(nullptr), _count(nullptr) {}
	SharedPtr(T *object, Allocator &allocator) : _object(object), _allocator(&allocator), _count(nullptr)
	{
		_count = static_cast<uint32_t *>(allocator.allocate(sizeof(uint32_t), 4));
		if (_count)
			*_count = 1;
	}
	SharedPtr(const SharedPtr &other)
		: _object(other._object), _allocator(other._allocator), _count(other._count)
	{
		if (_count)
			++*_count;
	}
	template <class U>
	SharedPtr(const SharedPtr<U> &other)
		: _object(other._object), _allocator(other._allocator), _count(other._count)
	{
		if (_count)
			++*_count;
	}
	SharedPtr &operator=(const SharedPtr &other)
	{
		if (this == &other)
			return *this;
		if (other._count)
			++*other._count;
		release();
		_object = other._object;
		_allocator = other._allocator;
		_count = other._count;
		return *this;
	}
	~SharedPtr() { release(); }

	void release()
	{
		if (_count && --*_count == 0 && _object && _allocator) {
			delete_object(*_allocator, _object);
			_allocator->deallocate(_count);
		}
		_object = nullptr;
		_allocator = nullptr;
		_count = nullptr;
	}

	T *get() const { return _object; }
	T *operator->() const { return _object; }
	T &operator*() const { return *_object; }
	explicit operator bool() const { return _object != nullptr; }
	uint32_t count() const { return _count ? *_count : 0; }

private:
	template <class U> friend class SharedPtr;
	T *_object;
	Allocator *_allocator;
	uint32_t *_count;
};

} // namespace gorvane
