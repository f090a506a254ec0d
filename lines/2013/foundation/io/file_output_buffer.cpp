/*
 * Collects output in one block and writes it to the file on flush, on a change of position and on
 * destruction. The block is the window, so the cursor's distance from its start is the number of
 * unwritten bytes.
 */
#include "foundation/io/file_output_buffer.h"

#include "foundation/error/assert.h"

#include <cstdint>

namespace gorvane {

FileOutputBuffer::FileOutputBuffer(const SystemFile &file, Allocator &allocator)
	: OutputBuffer(uint64_t(INT64_MAX)), _file(file), _allocator(&allocator)
{
	uint8_t *block = static_cast<uint8_t *>(allocator.allocate(BLOCK_SIZE, 4));
	reset(block, block ? BLOCK_SIZE : 0, _file.position());
}

FileOutputBuffer::~FileOutputBuffer()
{
	flush();
	_allocator->deallocate(_window);
	reset(nullptr, 0, 0);
	_file.close();
}

void FileOutputBuffer::flush()
{
	GV_ASSERT_MESSAGE(position() <= size(), "Writing past end of file");
	const uint32_t bytes = uint32_t(_cursor - _window);
	if (bytes) {
		if (!_file.write(_window, bytes))
			_failed = true;
		// Only bytes the system took advance the offset; the rest of a short write is dropped with
		// the block.
		_window_offset += _file.last_count();
	}
	_cursor = _window;
}

void FileOutputBuffer::set_position(uint64_t position)
{
	flush();
	_file.set_position(position);
	_window_offset = position;
	_cursor = _window;
}

} // namespace gorvane
