#pragma once

// OutputBuffer: a window onto a byte destination; _window_size is the room in the window and
// _cursor the next byte to write. write copies through the window, calling flush() whenever it is
// full, so at most one window stays buffered. A destination that refused bytes marks the buffer
// failed(); the owner checks it before trusting the output.

#include <cstdint>

namespace gorvane {

class OutputBuffer
{
public:
	explicit OutputBuffer(uint64_t size)
		: _size(size), _window_offset(0), _window(nullptr), _cursor(nullptr), _window_size(0), _failed(false)
	{}
	virtual ~OutputBuffer() {}
	virtual void set_position(uint64_t) {}
	virtual void flush() = 0;

	void produce(uint32_t bytes);
	void write(const void *data, uint32_t bytes);
	uint8_t *reset(uint8_t *window, uint32_t window_size, uint64_t offset);
	void set_window_offset(uint64_t offset)
	{
		_cursor = _window;
		_window_offset = offset;
	}

	uint64_t size() const { return _size; }
	uint64_t position() const { return _window_offset + uint64_t(_cursor - _window); }
	uint32_t available() const { return uint32_t(_window + _window_size - _cursor); }
	uint8_t *cursor() const { return _cursor; }
	// Some bytes did not reach the destination.
	bool failed() const { return _failed; }

protected:
	uint64_t _size;
	uint64_t _window_offset;
	uint8_t *_window;
	uint8_t *_cursor;
	uint32_t _window_size;
	bool _failed;
};

} // namespace gorvane
