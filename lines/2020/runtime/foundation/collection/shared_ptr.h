#pragma once

// SharedPtr<T>: the object, the allocator that made it and a plain (not atomic) 32-bit count from
// the same allocator. The last release runs the object's destructor and frees object and count.
// One thread at a time.

#include <cstdint>

#include "foundation/memory/allocator.h"

namespace gorvane {

template <class T> class SharedPtr
{
public:
	SharedPtr() = default;
	// Takes an object made in `allocator`; the count starts at 1.
	SharedPtr(Allocator &allocator, T *object) : _object(object), _allocator(&allocator)
	{
		_count = static_cast<uint32_t *>(allocator.allocate(sizeof(uint32_t), 4));
		*_count = 1;
	}
	SharedPtr(const SharedPtr &other)
		: _object(other._object), _allocator(other._allocator), _count(other._count)
	{
		if (_count)
			++*_count;
	}
	SharedPtr &operator=(const SharedPtr &other)
	{
		if (this != &other) {
			SharedPtr copy(other);
			release();
			_object = copy._object;
			_allocator = copy._allocator;
			_count = copy._count;
			copy._count = nullptr;
		}
		return *this;
	}
	~SharedPtr() { release(); }

	void release()
	{
		if (_count && --*_count == 0) {
			if (_object && _allocator)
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
	uint32_t count() const { return _count ? *_count : 0; }

private:
	T *_object = nullptr;
	Allocator *_allocator = nullptr;
	uint32_t *_count = nullptr;
};

} // namespace gorvane
