#pragma once

// InputBuffer: a sequential byte source read through a window. Readers read at _cursor, up to
// available() bytes, then consume(); flush(n) makes at least n bytes available or fails.

#include <cstdint>

#include "foundation/error/assert.h"

namespace gorvane {

class InputBuffer
{
public:
	virtual ~InputBuffer() {}
	virtual void set_position(uint64_t)
	{
		GV_FAIL("InputBuffer::set_position", "set_position() not supported");
	}
	virtual void set_read_size(uint32_t) {}
	virtual void flush(uint32_t ensure) = 0;
	virtual bool ready() = 0;

	uint32_t available() const { return uint32_t(_start + _fill - _cursor); }
	uint64_t position() const { return _position + uint64_t(_cursor - _start); }
	uint64_t size() const { return _size; }
	const char *cursor() const { return _cursor; }
	void consume(uint32_t bytes)
	{
		GV_ASSERT_TEXT(
			bytes <= available(), "InputBuffer::consume", "bytes <= available()", "Assertion failed");
		_cursor += bytes;
	}

	uint64_t _size = 0;
	uint64_t _position = 0;
	char *_start = nullptr;
	char *_cursor = nullptr;
	uint32_t _fill = 0;
};

} // namespace gorvane
