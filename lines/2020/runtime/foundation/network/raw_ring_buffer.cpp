#include "foundation/network/raw_ring_buffer.h"

#include <cstring>

#include "foundation/error/assert.h"

namespace gorvane {

RawRingBuffer::RawRingBuffer(Allocator &allocator, uint32_t capacity) : _data(allocator)
{
	_data.resize(capacity);
	_wrap_end = capacity;
}

bool RawRingBuffer::can_fit(uint32_t size) const
{
	if (_write < _read)
		return size < _read - _write;
	if (size <= capacity() - _write)
		return true;
	return size < _read;
}

void RawRingBuffer::write(const char *bytes, uint32_t size)
{
	GV_ASSERT_TEXT(can_fit(size), "gorvane::RawRingBuffer::write", "can_fit(size)",
		"RawRingBuffer is full and cannot fit another %d bytes", int(size));
	if (_write >= _read && size > capacity() - _write) {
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
		_wrap_end = capacity();
	} else if (_write < _read && _read >= _wrap_end) {
		_read = 0;
		_wrap_end = capacity();
	}
}

} // namespace gorvane
