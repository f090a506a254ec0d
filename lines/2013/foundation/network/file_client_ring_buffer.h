#pragma once

// The file client's byte rings (not the console server's ring, which keeps positions and a wrap
// mark). The read and write counts only grow: the held bytes are write count - read count, and a
// byte's place is its count modulo the capacity. Writes and reads are all or nothing.

#include "foundation/memory/allocator.h"

#include <cstdint>

namespace gorvane {
namespace file_client_buffers {

class RawRingBuffer
{
public:
	RawRingBuffer(Allocator &allocator, uint32_t capacity);
	~RawRingBuffer();
	RawRingBuffer(const RawRingBuffer &) = delete;
	RawRingBuffer &operator=(const RawRingBuffer &) = delete;

	// False, writing nothing, when the bytes do not fit.
	bool write(const void *bytes, uint32_t n);
	// False, reading nothing, when fewer are held.
	bool read(void *out, uint32_t n);
	uint32_t size() const { return uint32_t(_write_count - _read_count); }
	uint32_t capacity() const { return _capacity; }
	uint32_t free_space() const { return _capacity - size(); }
	// Offset of the first byte equal to `value` from the read side; size() when there is none.
	uint32_t find(uint8_t value) const;

private:
	Allocator *_allocator;
	uint8_t *_data;
	uint64_t _read_count;
	uint64_t _write_count;
	uint32_t _capacity;
};

} // namespace file_client_buffers
} // namespace gorvane
