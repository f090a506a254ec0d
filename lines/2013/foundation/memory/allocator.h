#pragma once

// The allocator interface of the 2013 foundation: six virtual operations, in this slot order:
//   destructor; allocate(size, alignment) -> block; deallocate(block); allocated_size(block) (base 0);
//   total_allocated() (base 0); backing_allocators(list) (base appends nothing).
// Every allocator treats deallocate(nullptr) as doing nothing; the containers rely on it.
// A named allocator is listed in the AllocatorRegistry while the registry exists (made after it,
// destroyed before it); an unnamed one (the bootstrap heap, temporary allocators) never is. The
// name is not copied.
// An allocator that bounds what a piece of work may take (CountedArena) refuses a request by
// throwing AllocationRefused, and so does the page allocator, and every allocator over it, on a
// thread whose work asked to be refused rather than end the process (PageRefusal); no allocator of
// this line throws otherwise.

#include <cstdint>
#include <new>
#include <utility>

namespace gorvane {

template <class T> class Vector;

// Thrown by an allocator that refuses a request; carries nothing.
struct AllocationRefused
{};

class Allocator
{
public:
	explicit Allocator(const char *name);
	virtual ~Allocator();
	Allocator(const Allocator &) = delete;
	Allocator &operator=(const Allocator &) = delete;

	virtual void *allocate(uint32_t size, uint32_t alignment) = 0;
	virtual void deallocate(void *p) = 0;
	virtual uint32_t allocated_size(void *) { return 0; }
	virtual uint32_t total_allocated() { return 0; }
	virtual void backing_allocators(Vector<Allocator *> &) {}

	const char *name() const { return _name; }

	// Links of the registry's list; null while not listed.
	Allocator *_next;
	Allocator *_prev;

private:
	const char *_name;
};

// Makes a T in the allocator's memory; null, without constructing, when the allocator gives none.
// The block is aligned for T (the 32-bit build's 4 for every type of this line). A constructor that
// throws (its own memory refused) gives the block back.
template <class T, class... Args> T *new_object(Allocator &allocator, Args &&...args)
{
	void *p = allocator.allocate(uint32_t(sizeof(T)), uint32_t(alignof(T) < 4 ? 4 : alignof(T)));
	if (!p)
		return nullptr;
	try {
		return new (p) T(std::forward<Args>(args)...);
	} catch (...) {
		allocator.deallocate(p);
		throw;
	}
}

// Destroys and frees an object made by new_object; null does nothing.
template <class T> void delete_object(Allocator &allocator, T *p)
{
	if (!p)
		return;
	p->~T();
	allocator.deallocate(p);
}

} // namespace gorvane
