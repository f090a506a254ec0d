/*
 * Moves bytes through one fixed block used as a circle, cutting a copy in two where it crosses the
 * end. Writing, reading and searching derive the place and the split in the same way, so they must
 * change together. Nothing is locked, so threads that share a ring must take turns.
 */
#include "foundation/network/file_client_ring_buffer.h"

#include <cstring>

namespace gorvane {
namespace file_client_buffers {

// _data is declared before _capacity, so it is already set when the capacity is chosen; after a
// failed allocation only empty writes succeed.
RawRingBuffer::RawRingBuffer(Allocator &allocator, uint32_t capacity)
	: _allocator(&allocator), _data(static_cast<uint8_t *>(allocator.allocate(capacity, 4))), _read_count(0),
	  _write_count(0), _capacity(_data ? capacity : 0)
{}

RawRingBuffer::~RawRingBuffer() { _allocator->deallocate(_data); }

bool RawRingBuffer::write(const void *bytes, uint32_t n)
{
	if (n > free_space())
		return false;
	// Leaving here keeps the modulo below from dividing by a capacity of 0.
	if (n == 0)
		return true;
	const uint32_t at = uint32_t(_write_count % _capacity);
	// With capacity 8, at 6 and n 5, first is 2: two bytes go to 6 and 7, three to 0 to 2.
	const uint32_t first = n < _capacity - at ? n : _capacity - at;
	std::memcpy(_data + at, bytes, first);
	std::memcpy(_data, static_cast<const uint8_t *>(bytes) + first, n - first);
	_write_count += n;
	return true;
}

bool RawRingBuffer::read(void *out, uint32_t n)
{
	if (n > size())
		return false;
	if (n == 0)
		return true;
	const uint32_t at = uint32_t(_read_count % _capacity);
	const uint32_t first = n < _capacity - at ? n : _capacity - at;
	std::memcpy(out, _data + at, first);
	std::memcpy(static_cast<uint8_t *>(out) + first, _data, n - first);
	_read_count += n;
	return true;
}

uint32_t RawRingBuffer::find(uint8_t value) const
{
	const uint32_t held = size();
	if (held == 0)
		return 0;
	const uint32_t at = uint32_t(_read_count % _capacity);
	const uint32_t first = held < _capacity - at ? held : _capacity - at;
	if (const void *p = std::memchr(_data + at, value, first))
		return uint32_t(static_cast<const uint8_t *>(p) - (_data + at));
	if (const void *p = std::memchr(_data, value, held - first))
		return first + uint32_t(static_cast<const uint8_t *>(p) - _data);
	return held;
}

} // namespace file_client_buffers
} // namespace gorvane
