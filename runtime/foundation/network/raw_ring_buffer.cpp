/*
 * Stores bytes in a fixed block with running read and write positions, reduced modulo the capacity
 * only when the block is accessed. Writes and reads are all or nothing: a refusal leaves both
 * positions unchanged.
 */
#include "foundation/network/raw_ring_buffer.h"

#include "foundation/memory/allocator.h"

#include <cstring>

namespace gorvane {

RawRingBuffer::RawRingBuffer(Allocator &a, uint32_t capacity)
	: _allocator(&a), _data(static_cast<char *>(a.allocate(capacity, 4))), _read(0), _write(0),
	  _capacity(capacity)
{}

RawRingBuffer::~RawRingBuffer() { _allocator->deallocate(_data); }

bool RawRingBuffer::write(const void *data, uint32_t n)
{
	if (n > free_space())
		return false;
	if (n == 0)
		return true;
	const uint32_t start = uint32_t(_write % _capacity);
	// Splits the copy at the block's end: with capacity 8, `_write` at 6 and n of 5, two bytes go
	// to offset 6 and three to offset 0.
	const uint32_t first = n < _capacity - start ? n : _capacity - start;
	memcpy(_data + start, data, first);
	memcpy(_data, static_cast<const char *>(data) + first, n - first);
	_write += n;
	return true;
}

bool RawRingBuffer::peek(void *destination, uint32_t n) const
{
	if (n > size())
		return false;
	if (n == 0)
		return true;
	const uint32_t start = uint32_t(_read % _capacity);
	const uint32_t first = n < _capacity - start ? n : _capacity - start;
	memcpy(destination, _data + start, first);
	memcpy(static_cast<char *>(destination) + first, _data, n - first);
	return true;
}

bool RawRingBuffer::read(void *destination, uint32_t n)
{
	if (!peek(destination, n))
		return false;
	_read += n;
	return true;
}

uint32_t RawRingBuffer::find(const char *pattern) const
{
	const uint32_t length = uint32_t(strlen(pattern));
	if (length == 0 || length > size())
		return NOT_FOUND;
	// k counts from the oldest unread byte, so reading through a match takes k + length bytes.
	for (uint32_t k = 0; k + length <= size(); ++k) {
		uint32_t i = 0;
		while (i < length && at(_read + k + i) == pattern[i])
			++i;
		if (i == length)
			return k;
	}
	return NOT_FOUND;
}

} // namespace gorvane
