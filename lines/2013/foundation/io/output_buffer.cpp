/*
 * Copies bytes into the window piece by piece, relying on the derived flush to empty it, and swaps
 * windows through reset.
 */
#include "foundation/io/output_buffer.h"

#include "foundation/error/assert.h"

#include <cstring>

namespace gorvane {

void OutputBuffer::produce(uint32_t bytes)
{
	GV_ASSERT(bytes <= available());
	_cursor += bytes;
}

void OutputBuffer::write(const void *data, uint32_t bytes)
{
	const uint8_t *from = static_cast<const uint8_t *>(data);
	while (bytes) {
		if (available() < 1)
			flush();
		// A flush that frees no room has to end the write here, or the loop would spin without
		// copying a byte.
		if (available() < 1)
			return error::report_assert(
				__LINE__, __FILE__, "Assertion failed: %s\n\n", "bytes <= available()");
		const uint32_t n = available() < bytes ? available() : bytes;
		std::memcpy(_cursor, from, n);
		_cursor += n;
		from += n;
		bytes -= n;
	}
}

uint8_t *OutputBuffer::reset(uint8_t *window, uint32_t window_size, uint64_t offset)
{
	uint8_t *previous = _window;
	_window_offset = offset;
	_window = _cursor = window;
	_window_size = window_size;
	return previous;
}

} // namespace gorvane
