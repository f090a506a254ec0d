#include "foundation/network/raw_ring_buffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/error/assert.h"

namespace gorvane {

namespace {

// The first storage a ring takes.
constexpr uint32_t FIRST_STORAGE = 4096;

bool fits(uint32_t size, uint32_t storage, uint32_t read, uint32_t write)
{
	if (write < read)
		return size < read - write;
	if (size <= storage - write)
		return true;
	return size < read;
}

} // namespace

RawRingBuffer::RawRingBuffer(Allocator &allocator, uint32_t capacity) : _data(allocator), _capacity(capacity)
{}

bool RawRingBuffer::can_fit(uint32_t size) const
{
	if (fits(size, _data.size(), _read, _write))
		return true;
	// Grown to the capacity, the ready bytes would stand at its start.
	return _data.size() < _capacity && size <= _capacity - _ready;
}

void RawRingBuffer::grow(uint32_t size)
{
	uint32_t storage = std::max(FIRST_STORAGE, _data.size() * 2);
	storage = std::min(std::max(storage, _ready + size), _capacity);
	Array<char> grown(*_data._allocator);
	grown.resize(storage);
	// The ready bytes, in order: the run up to the wrap end (or write position), then from 0.
	uint32_t at = 0;
	while (_ready > 0) {
		const char *bytes;
		const uint32_t n = peek(bytes);
		std::memcpy(grown.begin() + at, bytes, n);
		at += n;
		read(n);
	}
	_data = static_cast<Array<char> &&>(grown);
	_read = 0;
	_write = _ready = at;
	_wrap_end = storage;
}

void RawRingBuffer::write(const char *bytes, uint32_t size)
{
	GV_ASSERT_TEXT(can_fit(size), "gorvane::RawRingBuffer::write", "can_fit(size)",
		"RawRingBuffer is full and cannot fit another %d bytes", int(size));
	if (!fits(size, _data.size(), _read, _write))
		grow(size);
	if (_write >= _read && size > _data.size() - _write) {
		// To the start: the readable bytes now end at the old write position.
		_wrap_end = _write;
		std::memcpy(_data.begin(), bytes, size);
		_write = size;
	} else {
		std::memcpy(_data.begin() + _write, bytes, size);
		_write += size;
	}
	_ready += size;
}

uint32_t RawRingBuffer::peek(const char *&bytes) const
{
	bytes = _data.begin() + _read;
	if (_ready == 0)
		return 0;
	if (_read < _write)
		return _write - _read;
	return _wrap_end - _read;
}

void RawRingBuffer::read(uint32_t size)
{
	GV_ASSERT_TEXT(size <= ready_size(), "gorvane::RawRingBuffer::read", "size <= ready_size()",
		"RawRingBuffer cannot read %d bytes since only %d exists.", int(size), int(ready_size()));
	_ready -= size;
	_read += size;
	// An empty ring starts again at 0, so it takes a whole capacity.
	if (_ready == 0) {
		_read = _write = 0;
		_wrap_end = _data.size();
	} else if (_write < _read && _read >= _wrap_end) {
		_read = 0;
		_wrap_end = _data.size();
	}
}

} // namespace gorvane
