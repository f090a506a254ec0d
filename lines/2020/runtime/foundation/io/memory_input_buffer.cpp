/*
 * Serves a block already in memory as a single window, full from the start, so there is nothing to
 * refill.
 */
#include "foundation/io/memory_input_buffer.h"

#include "foundation/memory/allocator.h"

namespace gorvane {

MemoryInputBuffer::MemoryInputBuffer(char *data, uint32_t n, Allocator &allocator)
	: _data(data), _data_size(n), _allocator(&allocator)
{
	_size = n;
	_start = _cursor = data;
	_fill = n;
}

MemoryInputBuffer::~MemoryInputBuffer() { _allocator->deallocate(_data); }

void MemoryInputBuffer::set_position(uint64_t position)
{
	_position = 0;
	_start = _cursor = _data;
	_fill = _data_size;
	// Counted from the start of the block, hence the rewind above.
	consume(uint32_t(position));
}

} // namespace gorvane
