/*
 * Collects a stream in memory by two routes, the window and direct writes. Both place bytes at the
 * stream position and grow the array only when they pass its end.
 */
#include "foundation/io/memory_output_buffer.h"

#include <cstring>

namespace gorvane {

MemoryOutputBuffer::MemoryOutputBuffer(Allocator &allocator) : OutputBuffer(INT64_MAX), _data(allocator)
{
	_start = _cursor = _window;
	_capacity = WINDOW_SIZE;
}

// The array member outlives this body, so the flush can still store into it.
MemoryOutputBuffer::~MemoryOutputBuffer() { flush(); }

void MemoryOutputBuffer::flush()
{
	GV_ASSERT_MESSAGE(position() <= uint64_t(size()), "Writing past end of file");
	uint64_t end = position();
	GV_ASSERT(end <= UINT32_MAX);
	// After 10 bytes, going back to 4 and adding 3 ends at 7, so the size stays 10.
	if (_data.size() < end)
		_data.resize(uint32_t(end));
	uint32_t used = uint32_t(_cursor - _start);
	if (used)
		memcpy(_data.begin() + _buffer_position, _start, used);
	_cursor = _start;
	_buffer_position = end;
}

void MemoryOutputBuffer::write(const void *data, int64_t size)
{
	// Pending window bytes precede this data in the stream, so they must land first.
	flush();
	uint64_t p = position();
	uint64_t end = p + uint64_t(size);
	GV_ASSERT(end <= UINT32_MAX);
	GV_ASSERT(size <= UINT32_MAX);
	if (_data.size() < end)
		_data.resize(uint32_t(end));
	if (size > 0)
		memcpy(_data.begin() + p, data, size_t(size));
	_cursor = _start;
	_buffer_position = end;
}

void MemoryOutputBuffer::set_position(uint64_t offset)
{
	flush();
	_cursor = _start;
	_buffer_position = offset;
}

void MemoryOutputBuffer::copy_to(void *destination)
{
	flush();
	if (_data.size())
		memcpy(destination, _data.begin(), _data.size());
}

} // namespace gorvane
