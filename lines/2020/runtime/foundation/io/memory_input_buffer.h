#pragma once

// MemoryInputBuffer: a whole content held in one block. The buffer owns the block and gives it
// back to the allocator that made it.

#include "foundation/io/input_buffer.h"

namespace gorvane {

class Allocator;

class MemoryInputBuffer : public InputBuffer
{
public:
	// Takes `data` (n bytes from `allocator`; null when n is 0).
	MemoryInputBuffer(char *data, uint32_t n, Allocator &allocator);
	~MemoryInputBuffer() override;

	void set_position(uint64_t position) override;
	void flush(uint32_t) override {}
	bool ready() override { return true; }

	char *_data;
	uint32_t _data_size;
	Allocator *_allocator;
};

} // namespace gorvane
