#pragma once

// SlotAllocator: blocks under 1024 bytes in 32 size classes (8 ... 1024), from 16 KiB slabs cut
// out of chunks of the backing allocator.
//  - A slab belongs to one class and is cut into equal slots from its first byte up; its 80-byte
//    header is its last 80 bytes, found from any slot by rounding the address down to 16 KiB. The
//    last slab of a chunk also holds the chunk's count of slabs in use (the chunk's last 8 bytes).
//  - A class lists all its slabs and, apart, those with a free slot (partial). Freed slots are
//    reused first (newest first), then untouched ones.
//  - A slab whose slots are all free goes back to the free-slab list; a chunk whose slabs are all
//    free goes back to the backing allocator.
//  - New slots read 0x66, freed ones 0x77. Over a page allocator, chunks are taken without its
//    fill (alloc_unfilled): no byte of a chunk is handed out before its slot is filled.
//  - The class of a request comes from a table by size and power-of-two alignment; only other
//    alignments search the classes.
// check() walks the classes, slabs and counts; tests call it.

#include <cstdint>

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class PageAllocator;

class SlotAllocator : public Allocator
{
public:
	static constexpr uint32_t CLASS_COUNT = 32;
	static constexpr uint32_t SLAB_SIZE = 16384;
	static constexpr uint32_t HEADER_SIZE = 80;

	struct SlabHeader;
	struct SizeClass
	{
		uint32_t slot_size;
		uint32_t live_slots;
		uint64_t total_slots;
		SlabHeader *all_head, *all_tail;
		SlabHeader *partial_head, *partial_tail;
	};
	struct SlabHeader
	{
		SizeClass *owner; // previous free slab while on the free-slab list
		uint32_t slot_size;
		uint32_t capacity;
		uint32_t free_slots;
		uint32_t unused;
		char *next_slot;
		char *first_freed;
		SlabHeader *all_prev, *all_next;
		SlabHeader *partial_prev, *partial_next;
		uint32_t chunk_slabs_in_use;
		uint32_t padding;
	};
	static_assert(sizeof(SlabHeader) == HEADER_SIZE, "the slab header has a fixed layout");

	SlotAllocator(const char *name, Allocator &backing, uint32_t chunk_size, ThreadSafety thread_safety);
	SlotAllocator(const char *name, PageAllocator &backing, uint32_t chunk_size, ThreadSafety thread_safety);
	~SlotAllocator() override;

	// The class a request takes: the first in table order whose slot holds the size and is a
	// multiple of align; CLASS_COUNT when none is.
	static uint32_t class_index(uint64_t size, uint32_t align);

	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override;
	uint64_t used_size() override;
	void backing_allocators(Vector<Allocator *> &out) override;
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;

	// Null when every list and count is sound, else the broken rule.
	const char *check();

	uint32_t _chunk_size;
	uint32_t _slab_size = SLAB_SIZE;
	Allocator *_backing;
	SizeClass _classes[CLASS_COUNT + 1];
	uint32_t _class_count = 0;
	ThreadSafety _safety;
	CriticalSection _cs;
	CriticalSection *_lock;
	uint32_t _chunk_count = 0;
	SlabHeader *_free_head = nullptr;
	SlabHeader *_free_tail = nullptr;
	// The backing allocator when it is a page allocator.
	PageAllocator *_pages = nullptr;

private:
	SlotAllocator(const char *name, Allocator &backing, PageAllocator *pages, uint32_t chunk_size,
		ThreadSafety thread_safety);
	AllocationResult obtain_chunk(uint64_t size, uint32_t align);
	SlabHeader *header_of(const void *p) const;
	uint32_t &chunk_counter(const void *p) const;
	void allocate_slab(SizeClass &c);
	void free_slab(SlabHeader *h);
	void push_free_slab(SlabHeader *h);
	void unlink_free_slab(SlabHeader *h);
};

} // namespace gorvane
