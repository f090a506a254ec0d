#pragma once

// Small blocks (below 1024 bytes) in 33 size classes: 4, 8, 12, ... 1024 bytes.
//
// Memory format: a block of block_size() bytes (64 KiB, aligned to itself) holds four 16 KiB chunks.
// The last CHUNK_RESERVE bytes of each chunk are its header followed by 4 spare bytes; in the block's
// last chunk those 4 bytes count the block's chunks in use. Slots fill a chunk from its start:
// (16384 - CHUNK_RESERVE) / slot size of them (4085 slots of 4 bytes, 15 of 1024 in the 32-bit
// build, where the header is 40 bytes). A free slot holds, in its first 4 bytes, the offset in its
// chunk of the next free slot, so that 4-byte slots link on every build.
//
// Invariants (check() walks them):
// - A chunk is either in exactly one class (on its all-chunks list, and on its partial list exactly
//   while it has a free slot) or on the allocator's free-chunk list.
// - used slots of a class = sum over its chunks of (slot count - free count).
// - A chunk with no slot in use goes back to the free-chunk list at once, a block with no chunk in
//   use back to the backing allocator at once.
// Every operation is a section under the lock when thread-safe: the allocator's own, or while it is
// a part of a generic allocator, that allocator's, whose section calls the held forms.

#include "foundation/memory/allocator.h"
#include "foundation/memory/section_lock.h"

namespace gorvane {

struct SlotSizeClass;

struct SlotChunkHeader
{
	SlotSizeClass *size_class;
	uint32_t slot_size;
	uint32_t slot_count;
	uint32_t free_count;
	char *bump;
	uint32_t free_slot;
	SlotChunkHeader *prev_all;
	SlotChunkHeader *next_all;
	SlotChunkHeader *prev_partial;
	SlotChunkHeader *next_partial;
};

struct SlotSizeClass
{
	uint32_t slot_size;
	uint32_t used_slots;
	uint32_t total_slots;
	SlotChunkHeader *all_head, *all_tail;
	SlotChunkHeader *partial_head, *partial_tail;
};

class SlotAllocator : public Allocator
{
public:
	static constexpr uint32_t CHUNK_SIZE = 16384;
	// The header and the 4 spare bytes, the header aligned (44 bytes in the 32-bit build).
	static constexpr uint32_t CHUNK_RESERVE = uint32_t(
		(sizeof(SlotChunkHeader) + 4 + alignof(SlotChunkHeader) - 1) & ~(alignof(SlotChunkHeader) - 1));
	static constexpr int32_t CLASS_COUNT = 33;
	static constexpr uint32_t MAX_SIZE = 1024;

	SlotAllocator(const char *name, Allocator &backing, bool thread_safe);
	~SlotAllocator() override;

	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *p) override;
	uint32_t allocated_size(void *p) override;
	uint32_t total_allocated() override;
	void backing_allocators(Vector<Allocator *> &list) override;

	// allocate() that also gives the slot's size (0 with null), and deallocate() that returns it (0
	// for null): the size of a block as it is taken or given back, without asking for it again.
	void *allocate_sized(uint32_t size, uint32_t alignment, uint32_t &usable);
	uint32_t deallocate_sized(void *p);
	// The sized forms for a caller that holds the lock the sections take.
	void *allocate_held(uint32_t size, uint32_t alignment, uint32_t &usable);
	uint32_t deallocate_held(void *p);

	// The lock the sections take (section_lock.h).
	SectionLock &section_lock() { return _lock; }
	bool thread_safe() const { return _thread_safe; }

	uint32_t block_size() const { return _block_size; }
	static constexpr uint32_t max_size() { return MAX_SIZE; }
	static constexpr uint32_t max_align() { return MAX_SIZE; }
	static uint32_t slots_per_chunk(uint32_t slot_size) { return (CHUNK_SIZE - CHUNK_RESERVE) / slot_size; }
	bool check();

private:
	void *take_slot(uint32_t size, uint32_t align, uint32_t &usable);
	uint32_t give_slot(void *p);
	SlotSizeClass *find_class(uint32_t size, uint32_t align);
	void take_chunk(SlotSizeClass &size_class);
	void release_chunk(SlotChunkHeader *header);
	static SlotChunkHeader *header_of(const void *p);
	char *block_of(const void *p) const;
	uint32_t &in_use_count(char *block) const;

	uint32_t _block_size;
	uint32_t _chunk_size;
	Allocator *_backing;
	SlotSizeClass _classes[CLASS_COUNT];
	bool _thread_safe;
	SectionLock _lock;
	int32_t _block_count;
	SlotChunkHeader *_free_head;
	SlotChunkHeader *_free_tail;
	// The class of each size in steps of 4 bytes, for alignments up to 4 and of 8.
	uint8_t _class_of[2][MAX_SIZE / 4 + 1];
};

} // namespace gorvane
