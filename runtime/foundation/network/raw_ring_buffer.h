#pragma once

// RawRingBuffer: a byte queue of fixed capacity over one block, allocated once and never grown.
//  - Bytes are numbered by two running totals: `_read` taken out, `_write` put in; byte n lives at
//    _data[n % _capacity], so held bytes may wrap round the end of the block.
//  - write refuses (writes nothing) when the bytes do not all fit; peek and read refuse when fewer
//    bytes are held than asked for.

#include <cstdint>

namespace gorvane {

class Allocator;

class RawRingBuffer
{
public:
	RawRingBuffer(Allocator &a, uint32_t capacity);
	~RawRingBuffer();
	RawRingBuffer(const RawRingBuffer &) = delete;
	RawRingBuffer &operator=(const RawRingBuffer &) = delete;

	uint32_t size() const { return uint32_t(_write - _read); }
	bool empty() const { return _write == _read; }
	uint32_t capacity() const { return _capacity; }
	uint32_t free_space() const { return _capacity - size(); }

	bool write(const void *data, uint32_t n);
	// Copies the n oldest bytes without taking them.
	bool peek(void *destination, uint32_t n) const;
	bool read(void *destination, uint32_t n);
	// The smallest offset from the oldest byte at which the whole zero-terminated pattern is held;
	// NOT_FOUND when there is none (a match at offset 0 is 0, told apart from none).
	uint32_t find(const char *pattern) const;
	static constexpr uint32_t NOT_FOUND = 0xFFFFFFFFu;

	Allocator *_allocator;
	char *_data;
	uint64_t _read;
	uint64_t _write;
	uint32_t _capacity;

private:
	char at(uint64_t n) const { return _data[n % _capacity]; }
};

} // namespace gorvane
