/*
 * Moves the read cursor through the window and asks the derived source, through ensure, for more
 * only when the window runs short.
 */
#include "foundation/io/input_buffer.h"

#include "foundation/error/assert.h"

namespace gorvane {

void InputBuffer::set_position(uint64_t)
{
	error::report_assert(__LINE__, __FILE__, "set_position() not supported");
}

void InputBuffer::consume(uint32_t bytes)
{
	GV_ASSERT(bytes <= available());
	_cursor += bytes;
}

void InputBuffer::ensure_available(uint32_t bytes)
{
	if (bytes > available())
		ensure(bytes);
	// A source that ended short can still leave too few bytes after the refill.
	GV_ASSERT(bytes <= available());
}

const uint8_t *InputBuffer::reset(const uint8_t *window, uint32_t window_size, uint64_t offset)
{
	const uint8_t *previous = _window;
	_window_offset = offset;
	_window = _cursor = window;
	_window_size = window_size;
	return previous;
}

} // namespace gorvane
