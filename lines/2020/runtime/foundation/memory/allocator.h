#pragma once

// Allocator: the base of every allocator of the library.
//  - Callers go through allocate_with_result / allocate / deallocate. In an allocator that is not
//    SAFE they count the threads inside (_entries): a second thread inside is a failed assertion.
//    A SAFE allocator is never counted. Every result must be a multiple of the requested
//    alignment (null passes).
//  - alloc / dealloc are each allocator's own. dealloc accepts null and returns 0 for it.
//  - A named allocator made while the registry exists is listed in it (newest first) and leaves
//    it when destroyed, if the registry still exists. The name text is not copied.
//  - The lock operations are real only where an allocator says so; the base reports
//    "This allocator doesn't have lock/unlock implemented.".

#include <atomic>
#include <cstdint>
#include <new>

namespace gorvane {

template <class T> class Vector;

enum class ThreadSafety : uint32_t
{
	NOT_SAFE = 0,
	SAFE = 1,
};

// The block and its usable size (0 when the allocator reports none).
struct AllocationResult
{
	void *p;
	uint64_t size;
};

class Allocator
{
public:
	Allocator(const char *name, ThreadSafety thread_safety);
	virtual ~Allocator();
	Allocator(const Allocator &) = delete;
	Allocator &operator=(const Allocator &) = delete;

	virtual AllocationResult allocate_with_result(uint64_t size, uint32_t align);
	virtual void *allocate(uint64_t size, uint32_t align);
	virtual uint64_t deallocate(void *p);
	virtual uint64_t allocated_size(void *p) = 0;
	// Bytes this allocator holds.
	virtual uint64_t total_allocated();
	// Bytes in use within what it holds.
	virtual uint64_t used_size();
	// Appends the allocators it draws from.
	virtual void backing_allocators(Vector<Allocator *> &out);
	virtual bool is_temp_allocator();
	virtual void lock();
	virtual void *locked_allocate(uint64_t size, uint32_t align);
	virtual uint64_t locked_deallocate(void *p);
	virtual void unlock();
	virtual AllocationResult alloc(uint64_t size, uint32_t align) = 0;
	virtual uint64_t dealloc(void *p) = 0;

	const char *name() const { return _name; }
	ThreadSafety thread_safety() const { return _thread_safe; }

	ThreadSafety _thread_safe;
	const char *_name;
	Allocator *_next = nullptr;
	Allocator *_prev = nullptr;
	std::atomic<int8_t> _entries{0};
};

// Runs the object's destructor, then gives its block back; null does nothing.
template <class T> void delete_object(Allocator &a, T *object)
{
	if (!object)
		return;
	object->~T();
	a.deallocate(object);
}

// Allocates at T's alignment (at least 8) and constructs in place.
template <class T, class... Args> T *make_object(Allocator &a, Args &&...args)
{
	void *p = a.allocate(sizeof(T), alignof(T) > 8 ? alignof(T) : 8);
	return new (p) T(static_cast<Args &&>(args)...);
}

} // namespace gorvane
