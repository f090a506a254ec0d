#pragma once

// console::RawRingBuffer: the output queue of one console client (the file-server client has a
// ring of its own, of another kind).
//
// r = read position, w = write position, c = capacity, ready = bytes written and not yet read.
// - One byte always stays free between the writer and the reader, so r == w means empty.
// - A write that does not fit between w and the end while w >= r goes to the start: the wrap mark
//   remembers where the valid bytes before the wrap end, and the reader jumps to 0 on reaching it.
// - Reads come in pieces that are contiguous in the storage: ready_size() is the size of the next
//   piece, not the total (that is ready_count()).
// Misuse (writing what does not fit, reading more than is ready) is an assertion.

#include "foundation/memory/allocator.h"

#include <cstdint>

namespace gorvane {
namespace console {

class RawRingBuffer
{
public:
	RawRingBuffer(Allocator &allocator, uint32_t capacity);
	~RawRingBuffer();
	RawRingBuffer(const RawRingBuffer &) = delete;
	RawRingBuffer &operator=(const RawRingBuffer &) = delete;

	bool can_fit(uint32_t n) const;
	// Where to copy n bytes; asserts can_fit ("RawRingBuffer is full and cannot fit another %d bytes").
	char *write(uint32_t n);
	uint32_t ready_size() const;
	// Where the next n bytes are; asserts n <= ready_size().
	const char *peek(uint32_t n);
	void read(uint32_t n);
	// Empty again, keeping the storage.
	void clear();

	uint32_t capacity() const { return _capacity; }
	uint32_t ready_count() const { return _ready; }
	uint32_t read_position() const { return _read; }
	uint32_t write_position() const { return _write; }
	// Walks the invariants; for tests.
	bool check() const;

private:
	Allocator *_allocator;
	char *_data;
	uint32_t _capacity;
	uint32_t _read;
	uint32_t _write;
	uint32_t _ready;
	uint32_t _wrap;
};

} // namespace console
} // namespace gorvane
