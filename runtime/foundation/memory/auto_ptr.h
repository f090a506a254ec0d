#pragma once

// SharedPtr<T>: shared ownership of an object made through an Allocator.
//  - The object and its reference count (a 4-byte block) come from the same allocator; the release
//    that brings the count to 0 destroys the object with delete_object (through T's virtual
//    destructor, so the object may be of a derived type) and frees the count.
//  - The count is a plain counter: a shared object and all its copies belong to one thread at a time.
//  - Every release leaves the pointer empty (all fields zero).

#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"

namespace gorvane {

template <class T> class SharedPtr
{
public:
	// Called once, before the object is destroyed, when the last reference goes.
	typedef void (*ReleaseCallback)(void *argument);

	SharedPtr() = default;

	// Takes `object`, which `a` made, with a count of 1.
	SharedPtr(T *object, Allocator &a)
		: _object(object), _allocator(&a), _counter(new_object<uint32_t>(a, 1u))
	{}

	SharedPtr(const SharedPtr &o) { take(o); }

	SharedPtr &operator=(const SharedPtr &o)
	{
		// Hold the new reference before dropping the old one: assigning a pointer to itself, or from a
		// pointer that lives inside the object being released, must not destroy what it holds.
		SharedPtr incoming(o);
		release();
		take(incoming);
		return *this;
	}

	~SharedPtr() { release(); }

	T *operator->() const { return _object; }
	T &operator*() const { return *_object; }
	// The object; null for an empty pointer.
	T *get() const { return _object; }

	// Drops this reference; the last one destroys the object and frees the count.
	void release()
	{
		if (_counter && --*_counter == 0 && _object && _allocator) {
			if (_release_callback)
				_release_callback(_release_argument);
			delete_object(*_allocator, _object);
			_allocator->deallocate(_counter);
		}
		_object = nullptr;
		_allocator = nullptr;
		_counter = nullptr;
		_release_callback = nullptr;
		_release_argument = nullptr;
	}

	// Takes the object out of a pointer that is its only holder; the caller then owns the object and
	// must destroy it through the same allocator. Leaves this pointer empty.
	T *take_sole_ownership()
	{
		GV_ASSERT(_counter);
		GV_ASSERT(*_counter == 1);
		T *object = _object;
		_allocator->deallocate(_counter);
		_counter = nullptr;
		release();
		return object;
	}

	T *_object = nullptr;
	Allocator *_allocator = nullptr;
	uint32_t *_counter = nullptr;
	ReleaseCallback _release_callback = nullptr;
	void *_release_argument = nullptr;

private:
	void take(const SharedPtr &o)
	{
		_object = o._object;
		_allocator = o._allocator;
		_counter = o._counter;
		_release_callback = o._release_callback;
		_release_argument = o._release_argument;
		if (_counter)
			++*_counter;
	}
};

} // namespace gorvane
