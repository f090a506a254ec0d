#pragma once

// Every dynamic allocation goes through an explicit Allocator held by the caller.
//  - A named allocator enrols in the AllocatorRegistry at construction when the registry exists, and
//    leaves it at destruction under the same conditions. The name text is not copied.
//  - Callers use allocate()/deallocate(), which pass null through; the virtual operations are the
//    allocator's own. A block always goes back to the allocator that made it.
//  - Allocators that back containers accept null in dealloc() and report 0 for it.

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace gorvane {

template <class T> class Array;

// What alloc() returns. size is the usable size, 0 where the allocator does not track sizes.
struct AllocationResult
{
	void *p = nullptr;
	uint64_t size = 0;

	AllocationResult() = default;
	// Fills the `size` bytes at a non-null p with 0x66: every fresh block reads 0x66.
	AllocationResult(void *p_, uint64_t size_) : p(p_), size(size_)
	{
		if (p)
			std::memset(p, 0x66, size);
	}
};

class Allocator
{
public:
	explicit Allocator(const char *name = nullptr);
	virtual ~Allocator();
	Allocator(const Allocator &) = delete;
	Allocator &operator=(const Allocator &) = delete;

	virtual AllocationResult alloc(uint64_t size, uint32_t align) = 0;
	// alloc() for an allocator that carves its own blocks out of the memory and fills each as it
	// hands it out: the bytes may be left as they come, which spares a pass over all of them. By
	// default the same as alloc().
	virtual AllocationResult alloc_unfilled(uint64_t size, uint32_t align) { return alloc(size, align); }
	// Gives p back; returns the bytes freed (0 for null or when nothing is released).
	virtual uint64_t dealloc(void *p) = 0;
	virtual uint64_t allocated_size(void *p) = 0;
	// Bytes currently held.
	virtual uint64_t total_allocated();
	// Appends every allocator this one draws its memory from.
	virtual void backing_allocators(Array<Allocator *> &out);
	// True for allocators whose blocks are released in bulk (temporary and arena allocators).
	virtual bool is_temp_allocator();

	// alloc(size, align).p: null when the allocator failed softly.
	void *allocate(uint64_t size, uint32_t align) { return alloc(size, align).p; }
	// dealloc(p) unless p is null.
	void deallocate(void *p)
	{
		if (p)
			dealloc(p);
	}
	const char *name() const { return _name; }

	const char *_name;
	// Registry links; both null while not linked.
	Allocator *_next = nullptr;
	Allocator *_prev = nullptr;
};

// Allocates at T's alignment and constructs in place; null (nothing constructed) when allocation fails.
template <class T, class... Args> T *new_object(Allocator &a, Args &&...args)
{
	void *p = a.allocate(sizeof(T), alignof(T));
	if (!p)
		return nullptr;
	return new (p) T(std::forward<Args>(args)...);
}

// Destroys *p and gives its block back to `a`; null does nothing.
template <class T> void delete_object(Allocator &a, T *p)
{
	if (!p)
		return;
	p->~T();
	a.dealloc(const_cast<void *>(static_cast<const volatile void *>(p)));
}

} // namespace gorvane
