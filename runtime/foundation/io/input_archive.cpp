/*
 * Reads sequentially through a buffer that others may move, by keeping its own offset and copying
 * window by window.
 */
#include "foundation/io/input_archive.h"

#include "foundation/memory/memory.h"

#include <cstring>

namespace gorvane {

InputArchive::InputArchive(const SharedPtr<InputBuffer> &buffer)
	: _buffer(buffer), _size(buffer->size()), _pointers(memory_globals::default_allocator())
{}

void InputArchive::read(void *destination, uint32_t size)
{
	if (_buffer->position() != _start + _read)
		_buffer->set_position(_start + _read);
	GV_ASSERT_MESSAGE(_buffer->size() >= size,
		"Trying to read more than the FileInputBuffer contains: the file is likely truncated.");
	char *to = static_cast<char *>(destination);
	uint32_t copied = 0;
	while (copied < size) {
		// Asking for one byte, not the whole rest, lets a read exceed a window: 100 bytes with 60
		// available take 60, then 40.
		_buffer->ensure(1);
		uint32_t k = _buffer->available();
		if (k > size - copied)
			k = size - copied;
		memcpy(to + copied, _buffer->cursor(), k);
		_buffer->consume(k);
		copied += k;
	}
	_read += size;
}

} // namespace gorvane
