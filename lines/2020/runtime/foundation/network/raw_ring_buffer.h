#pragma once

// RawRingBuffer: bytes waiting to be sent, in a ring of a fixed capacity. A write that does not
// fit between the write position and the end goes to the start when it fits before the read
// position; the old write position then marks where the readable bytes wrap.
// The storage is taken as bytes wait, not up front: it starts empty and grows (its bytes moved to
// its start) to the capacity at most, so an idle ring costs nothing. Once the storage has the
// whole capacity, what fits is decided as above.

#include <cstdint>

#include "foundation/collection/array.h"

namespace gorvane {

class RawRingBuffer
{
public:
	RawRingBuffer(Allocator &allocator, uint32_t capacity);

	bool can_fit(uint32_t size) const;
	// Writes the bytes, which must fit (can_fit).
	void write(const char *bytes, uint32_t size);
	// The readable run from the read position (up to the wrap end or the write position).
	uint32_t peek(const char *&bytes) const;
	void read(uint32_t size);
	uint32_t ready_size() const { return _ready; }
	uint32_t capacity() const { return _capacity; }
	// The storage taken so far.
	uint32_t storage_size() const { return _data.size(); }

	Array<char> _data;
	uint32_t _capacity = 0;
	uint32_t _read = 0;
	uint32_t _write = 0;
	uint32_t _ready = 0;
	uint32_t _wrap_end = 0;

private:
	// Larger storage for `size` more bytes, with the ready bytes moved to its start.
	void grow(uint32_t size);
};

} // namespace gorvane
