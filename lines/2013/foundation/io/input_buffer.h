#pragma once

// InputBuffer: a window onto a byte source. The window holds _window_size valid bytes starting at
// source offset _window_offset; _cursor is the next byte to read.
//   position() = _window_offset + (_cursor - _window); available() = bytes left in the window.
// ensure(n) makes at least n bytes available (derived forms); consume and ensure_available check
// "bytes <= available()". The base set_position reports "set_position() not supported".
// A source whose bytes stopped coming (a remote file whose server failed) marks the buffer failed():
// the stream then ends short, size() shrinking to the bytes that came, and an ensure past them
// leaves fewer bytes available than asked instead of inventing any. Readers check failed() before
// trusting what they read.

#include <cstdint>

namespace gorvane {

class InputBuffer
{
public:
	explicit InputBuffer(uint64_t size)
		: _size(size), _window_offset(0), _window(nullptr), _cursor(nullptr), _window_size(0), _failed(false)
	{}
	virtual ~InputBuffer() {}
	virtual void set_position(uint64_t position);
	virtual void set_read_size(uint32_t) {}
	virtual void ensure(uint32_t bytes) = 0;
	virtual bool poll() = 0;

	void consume(uint32_t bytes);
	void ensure_available(uint32_t bytes);
	// The previous window.
	const uint8_t *reset(const uint8_t *window, uint32_t window_size, uint64_t offset);

	uint64_t size() const { return _size; }
	uint64_t position() const { return _window_offset + uint64_t(_cursor - _window); }
	uint32_t available() const { return uint32_t(_window + _window_size - _cursor); }
	const uint8_t *cursor() const { return _cursor; }
	// Some bytes of the source did not come; the stream ended short at size().
	bool failed() const { return _failed; }

protected:
	uint64_t _size;
	uint64_t _window_offset;
	const uint8_t *_window;
	const uint8_t *_cursor;
	uint32_t _window_size;
	bool _failed;
};

} // namespace gorvane
