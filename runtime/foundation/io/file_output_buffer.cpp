/*
 * Gathers output in one block that flush() writes out, rewinding the cursor and advancing
 * `_buffer_position` by the same amount. set_position() and the destructor flush first, so pending
 * bytes go to the offset they were written for.
 */
#include "foundation/io/file_output_buffer.h"

#include "foundation/error/logging.h"
#include "foundation/memory/allocator.h"

#include <cerrno>

namespace gorvane {

FileOutputBuffer::FileOutputBuffer(SystemFile file, Allocator &allocator)
	: OutputBuffer(INT64_MAX), _file(file), _allocator(&allocator)
{
	_start = static_cast<char *>(allocator.allocate(BLOCK_SIZE, 4));
	_cursor = _start;
	_capacity = BLOCK_SIZE;
	_buffer_position = _file.position();
}

FileOutputBuffer::~FileOutputBuffer()
{
	flush();
	_allocator->deallocate(_start);
	_start = _cursor = nullptr;
	if (!_file.close())
		_failure.record(IoFailure::CLOSE, errno, _buffer_position, 0, 0);
	// Nobody can ask any more: the loss must at least be told.
	if (_failure.failed())
		logging::error("file", _failure.text());
}

void FileOutputBuffer::flush()
{
	GV_ASSERT_MESSAGE(position() <= uint64_t(size()), "Writing past end of file");
	uint32_t used = uint32_t(_cursor - _start);
	if (used && !_failure.failed() && !_file.write(_start, used))
		_failure.record(IoFailure::WRITE, errno, _buffer_position, used, 0);
	// This also runs when the write failed or was skipped: the block is emptied and position()
	// keeps counting, so only failure() tells that bytes are missing.
	_cursor = _start;
	_buffer_position += used;
}

void FileOutputBuffer::set_position(uint64_t offset)
{
	flush();
	_file.set_position(offset);
	_cursor = _start;
	_buffer_position = offset;
}

} // namespace gorvane
