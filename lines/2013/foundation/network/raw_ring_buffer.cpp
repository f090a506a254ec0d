/*
 * Hands out contiguous places in one fixed block. A producer asks can_fit, calls write and copies
 * into the returned place; a consumer takes ready_size, peeks, and calls read to release what it
 * used. The write position moves before the bytes are copied, so the copy must be done before the
 * next peek.
 */
#include "foundation/network/raw_ring_buffer.h"

#include "foundation/error/assert.h"

namespace gorvane {
namespace console {

RawRingBuffer::RawRingBuffer(Allocator &allocator, uint32_t capacity)
	: _allocator(&allocator), _data(static_cast<char *>(allocator.allocate(capacity, 4))),
	  _capacity(capacity), _read(0), _write(0), _ready(0), _wrap(0)
{
	GV_ASSERT(_data != nullptr);
}

RawRingBuffer::~RawRingBuffer() { _allocator->deallocate(_data); }

void RawRingBuffer::clear()
{
	_read = 0;
	_write = 0;
	_ready = 0;
	_wrap = 0;
}

bool RawRingBuffer::can_fit(uint32_t n) const
{
	if (_write < _read)
		return n < _read - _write;
	return n <= _capacity - _write || n < _read;
}

char *RawRingBuffer::write(uint32_t n)
{
	GV_ASSERT_MESSAGE(can_fit(n), "RawRingBuffer is full and cannot fit another %d bytes", int(n));
	char *at;
	// With capacity 10, read 4, write 8 and n 3, the 2 bytes at the end are too few: the mark
	// becomes 8, the data goes to 0 and the write position becomes 3.
	if (_write >= _read && n > _capacity - _write) {
		_wrap = _write;
		at = _data;
		_write = n;
	} else {
		at = _data + _write;
		_write += n;
	}
	_ready += n;
	return at;
}

uint32_t RawRingBuffer::ready_size() const
{
	if (_write < _read && _read != _wrap)
		return _wrap - _read;
	return _ready;
}

const char *RawRingBuffer::peek(uint32_t n)
{
	GV_ASSERT_MESSAGE(n <= ready_size(), "RawRingBuffer cannot read %d bytes since only %d exists.", int(n),
		int(ready_size()));
	// The jump is made here and not in read(), so the reader can rest on the mark until the next
	// peek; ready_size() allows for that.
	if (_write < _read && _read == _wrap)
		_read = 0;
	return _data + _read;
}

void RawRingBuffer::read(uint32_t n)
{
	peek(n);
	_read += n;
	_ready -= n;
}

bool RawRingBuffer::check() const
{
	if (_read > _capacity || _write > _capacity || _ready >= _capacity)
		return false;
	if (_write >= _read)
		return _ready == _write - _read;
	return _wrap <= _capacity && _wrap >= _read && _ready == (_wrap - _read) + _write;
}

} // namespace console
} // namespace gorvane
