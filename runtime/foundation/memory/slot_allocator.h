#pragma once

// Small blocks (below 1024 bytes) in 32 size classes, without per-block headers.
//
// Invariants:
// - Memory comes from the backing allocator in chunks of _chunk_size bytes aligned to _chunk_size,
//   each cut into slabs of _slab_size bytes. The last 80 bytes of a slab are its header; the slots
//   fill the slab from its start. The last 8 bytes of a chunk count its slabs assigned to a class.
// - A slab is free (on _free_slabs) or assigned to one class (on its `slabs` list, and on
//   `slabs_with_free` while it has a free slot). A chunk goes back as soon as no slab of it is assigned.
// - A slot is either handed out, on its slab's free-slot list (LIFO), or beyond the bump pointer.
// - The header of any slot is found from its address alone: round down to the slab size.
// Every operation is a section under the lock when thread-safe: the allocator's own, or while it is
// a part of a generic allocator, that allocator's, whose section calls the held forms.

#include "foundation/memory/allocator.h"
#include "foundation/memory/section_lock.h"

namespace gorvane {

class SlotAllocator final : public Allocator
{
public:
	// Circular doubly linked list node; an empty head points to itself.
	struct ListNode
	{
		ListNode *next;
		ListNode *prev;
	};
	struct SizeClass
	{
		uint32_t size;
		uint32_t used_slots;
		uint32_t total_slots;
		ListNode slabs;
		ListNode slabs_with_free;
	};

	SlotAllocator(const char *name, Allocator &backing, uint32_t thread_safe);
	// Asserts that every chunk has been given back.
	~SlotAllocator() override;

	// The first class at least `size` big whose size is a multiple of align; filled with 0x66.
	// size and align must be below 1024.
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	// Fills the slot with 0x77 and returns its class size.
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override { return uint64_t(_num_chunks) * _chunk_size; }
	void backing_allocators(Array<Allocator *> &out) override;

	// alloc() and dealloc() for a caller that holds the lock the sections take.
	AllocationResult alloc_held(uint64_t size, uint32_t align);
	uint64_t dealloc_held(void *p);

	// The lock the sections take (section_lock.h).
	SectionLock &section_lock() { return _lock; }
	uint32_t thread_safe() const { return _thread_safe; }

	// Walks every list, slab and free slot; null when consistent, otherwise what is wrong.
	const char *check_invariants();

	uint64_t max_size() const { return 1024; }
	uint64_t max_align() const { return 1024; }

private:
	struct SlabHeader;
	SizeClass *size_class_for(uint64_t size, uint32_t align);
	AllocationResult take_slot(uint64_t size, uint32_t align);
	uint64_t give_slot(void *p);
	SlabHeader *allocate_slab(SizeClass &c);
	void release_slab(SlabHeader *slab);
	SlabHeader *slab_of(void *p) const;
	uint64_t *chunk_counter_of(void *p) const;

	uint32_t _chunk_size;
	uint32_t _slab_size;
	Allocator *_backing;
	SizeClass _sizes[33];
	uint32_t _num_sizes;
	uint32_t _thread_safe;
	SectionLock _lock;
	uint32_t _num_chunks;
	ListNode _free_slabs;
};

} // namespace gorvane
