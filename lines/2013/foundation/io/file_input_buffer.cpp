/*
 * Reads a file through a growing buffer whose unread part is the window handed to the reader.
 * ensure first settles the read in flight, moves the unread bytes to the front and then requests
 * the next block behind them. With an asynchronous file that block stays outside the window until
 * a later ensure or set_position takes it in. Buffer memory may move only while no read is
 * pending.
 */
#include "foundation/io/file_input_buffer.h"

#include "foundation/error/assert.h"

#include <cstring>

namespace gorvane {

FileInputBuffer::FileInputBuffer(const SystemFile &file, Allocator &allocator)
	: InputBuffer(file.size()), _file(file), _async_read_pending(false), _read_size(READ_SIZE),
	  _buffer(allocator), _pending_bytes(0)
{
	// A file handed over partly read continues from where it stands.
	_window_offset = _file.position();
}

FileInputBuffer::~FileInputBuffer()
{
	// The pending read writes into _buffer, so it must end before the file is closed and the
	// memory freed.
	complete_fill();
	_file.close();
}

// Waits for the block in flight; a short one keeps only the bytes that arrived.
void FileInputBuffer::complete_fill()
{
	if (!_async_read_pending)
		return;
	_file.wait_for_async_read();
	_async_read_pending = false;
	// With 32768 bytes requested and 1000 arrived, 31768 are missing and are cut from the end of
	// the buffer.
	const uint32_t missing = _pending_bytes - _file.last_count();
	_buffer.resize(_buffer.size() - missing);
	_pending_bytes = 0;
}

void FileInputBuffer::drop_consumed()
{
	const uint32_t consumed = uint32_t(_cursor - _window);
	const uint32_t rest = _buffer.size() - consumed;
	if (consumed && rest)
		std::memmove(_buffer.begin(), _buffer.begin() + consumed, rest);
	_buffer.resize(rest);
	_window_offset += consumed;
	_window = _cursor = _buffer.begin();
	_window_size = _buffer.size();
}

void FileInputBuffer::ensure(uint32_t bytes)
{
	complete_fill();
	drop_consumed();

	// The file offset just behind the buffered bytes, where the next block starts.
	const uint64_t next = _window_offset + _buffer.size();
	const int64_t left_to_read = int64_t(_size - next);
	GV_ASSERT_MESSAGE(left_to_read >= 0, "Reading past end of file");
	const uint32_t room = _file.async() ? 2 * _read_size : _read_size;
	if (_buffer.capacity() < _buffer.size() + room)
		_buffer.grow(_buffer.size() + room);
	uint64_t n = _read_size;
	if (n > _buffer.capacity() - _buffer.size())
		n = _buffer.capacity() - _buffer.size();
	if (left_to_read >= 0 && n > uint64_t(left_to_read))
		n = uint64_t(left_to_read);
	if (n > 0) {
		const uint32_t before = _buffer.size();
		_buffer.resize(before + uint32_t(n));
		if (_file.async()) {
			_pending_bytes = uint32_t(n);
			_file.start_async_read(next, _buffer.begin() + before, uint32_t(n));
			_async_read_pending = true;
			// The window ends before the new block, whose bytes may still be arriving.
			_window_size = before;
		} else {
			_file.read(_buffer.begin() + before, uint32_t(n));
			_buffer.resize(before + _file.last_count());
			_window_size = _buffer.size();
		}
		_window = _cursor = _buffer.begin();
	}
	// Too few bytes were left over, so an asynchronous read is waited for after all and its block
	// joins the window.
	if (available() < bytes) {
		complete_fill();
		_window = _cursor = _buffer.begin();
		_window_size = _buffer.size();
		if (available() < bytes)
			error::report_assert(__LINE__, __FILE__, "Assertion failed: %s\n\n", "available() >= ensure");
	}
}

void FileInputBuffer::set_position(uint64_t position)
{
	complete_fill();
	// With 500 bytes buffered from offset 1000, position 1200 drops 200 bytes and keeps 300; the
	// file is not moved, as it already stands behind the buffered bytes.
	if (position > _window_offset && position < _window_offset + _buffer.size()) {
		const uint32_t drop = uint32_t(position - _window_offset);
		std::memmove(_buffer.begin(), _buffer.begin() + drop, _buffer.size() - drop);
		_buffer.resize(_buffer.size() - drop);
		_window = _cursor = _buffer.begin();
		_window_offset = position;
		_window_size = _buffer.size();
		return;
	}
	_buffer.resize(0);
	_file.set_position(position);
	_window = _cursor = _buffer.begin();
	_window_offset = position;
	_window_size = 0;
}

bool FileInputBuffer::poll()
{
	if (!_async_read_pending)
		return true;
	// Nothing blocks here. The arrived bytes stay outside the window until the next ensure.
	if (!_file.async_read_done())
		return false;
	// The read finished: keep what arrived, as a wait would.
	_async_read_pending = false;
	const uint32_t missing = _pending_bytes - _file.last_count();
	_buffer.resize(_buffer.size() - missing);
	_pending_bytes = 0;
	return true;
}

} // namespace gorvane
