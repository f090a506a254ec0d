#pragma once

// Bumps through blocks taken from a backing allocator and frees only everything at once (clear() or
// destruction). Each block starts with a link to the next block; each allocation is preceded by a
// u32 holding its requested size, which allocated_size() answers. A request that does not fit the
// current block gets a new block of max(size + 2 * alignment + link, block size) bytes, the link
// being the block's first word (4 bytes in the 32-bit build).

#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class ArenaAllocator : public Allocator
{
public:
	ArenaAllocator(const char *name, Allocator &backing, uint32_t block_size, bool thread_safe);
	~ArenaAllocator() override;

	void *allocate(uint32_t size, uint32_t alignment) override;
	void deallocate(void *) override {}
	uint32_t allocated_size(void *p) override;
	uint32_t total_allocated() override { return _total; }
	void backing_allocators(Vector<Allocator *> &list) override;
	void clear();

private:
	void new_block(uint32_t n);

	Allocator *_backing;
	uint32_t _block_size;
	char *_first_block;
	char *_last_block;
	char *_cursor;
	int64_t _remaining;
	uint32_t _total;
	bool _thread_safe;
	CriticalSection _lock;
};

} // namespace gorvane
