/*
 * Reads a file through a sliding buffer. _position is the file offset of the first buffered byte,
 * _cursor is how far the reader has got, and _fill is how many bytes from _start are open to it.
 * flush drops the consumed bytes and start_fill_buffer appends new ones behind the rest. In async
 * mode a pending request writes into the tail of the buffer, so it must be finished before the
 * buffer is moved or resized.
 */
#include "foundation/io/file_input_buffer.h"

#include <cstring>

#include "foundation/io/file_queue.h"

namespace gorvane {

FileInputBuffer::FileInputBuffer(SystemFile file, Allocator &allocator, bool async)
	: _file(file), _async(async), _buffer(allocator)
{
	_size = file.size;
	_position = uint64_t(_file.position());
}

FileInputBuffer::~FileInputBuffer()
{
	if (_request != NO_REQUEST)
		file_queue::free(_request);
	file_queue::close(_file);
}

void FileInputBuffer::finish_request()
{
	if (_request == NO_REQUEST)
		return;
	file_queue::wait(_request);
	file_queue::free(_request);
	_request = NO_REQUEST;
}

void FileInputBuffer::point_at_buffer(uint32_t fill)
{
	_start = _buffer.begin();
	_cursor = _start;
	_fill = fill;
}

void FileInputBuffer::set_position(uint64_t position)
{
	finish_request();
	const uint64_t end = _position + _buffer.size();
	// A target inside the buffer keeps the bytes from there on: with _position 1000 and 400 bytes
	// held, going to 1100 drops 100 and keeps 300. Other targets empty the buffer, and the next
	// flush reads from there.
	if (position > _position && position < end) {
		const uint32_t drop = uint32_t(position - _position);
		std::memmove(_buffer.begin(), _buffer.begin() + drop, _buffer.size() - drop);
		_buffer.resize(_buffer.size() - drop);
	} else {
		_buffer.resize(0);
	}
	point_at_buffer(_buffer.size());
	_position = position;
}

void FileInputBuffer::flush(uint32_t ensure)
{
	finish_request();
	const uint32_t consumed = uint32_t(_cursor - _start);
	if (consumed) {
		std::memmove(_buffer.begin(), _buffer.begin() + consumed, _buffer.size() - consumed);
		_buffer.resize(_buffer.size() - consumed);
	}
	_position += consumed;
	// Opens the bytes of the finished request and puts the cursor back at _start, on which the
	// offset computed in start_fill_buffer relies.
	point_at_buffer(_buffer.size());
	start_fill_buffer();
	// An async read is waited for only when the bytes at hand are too few: with 10 left, an ensure
	// of 4 returns while the read runs, an ensure of 20 waits.
	if (available() < ensure) {
		finish_request();
		point_at_buffer(_buffer.size());
		GV_ASSERT_TEXT(
			available() >= ensure, "FileInputBuffer::flush", "available() >= ensure", "Assertion failed");
	}
}

void FileInputBuffer::start_fill_buffer()
{
	// The first offset not yet buffered: _position 1000 with 300 bytes held and the cursor at
	// _start gives 1300.
	const uint64_t next = _position + uint64_t(_cursor - _start) + _buffer.size();
	const int64_t left_to_read = int64_t(_size) - int64_t(next);
	GV_ASSERT_TEXT(left_to_read >= 0, "FileInputBuffer::start_fill_buffer", "left_to_read >= 0",
		"Reading past end of file");
	const uint32_t wanted = _async ? _read_size * 2 : _read_size;
	// Must come before tail is taken, since growing the buffer can move it.
	if (_buffer.capacity() < wanted)
		_buffer.set_capacity(wanted);
	uint64_t n = uint64_t(left_to_read);
	if (n > _buffer.capacity() - _buffer.size())
		n = _buffer.capacity() - _buffer.size();
	if (n > _read_size)
		n = _read_size;
	// At the end of the file or with a full buffer no request is made.
	if (n == 0)
		return;
	const uint32_t before = _buffer.size();
	_buffer.resize(before + uint32_t(n));
	char *tail = _buffer.begin() + before;
	if (_async) {
		_request = file_queue::read(_file, next, tail, uint32_t(n));
		// Opens only the older bytes; the tail is still being written.
		point_at_buffer(before);
		return;
	}
	const uint32_t got = file_queue::read_sync(_file, next, tail, uint32_t(n));
	// A file that shrank since it was opened: the missing bytes are not handed out, so the
	// caller's flush fails instead of reading stale bytes.
	_buffer.resize(before + got);
	point_at_buffer(_buffer.size());
}

bool FileInputBuffer::ready()
{
	if (!_async)
		return false;
	if (_request == NO_REQUEST)
		return true;
	if (!file_queue::ready(_request))
		return false;
	// _fill is left alone here; the next flush opens the bytes that have arrived.
	file_queue::free(_request);
	_request = NO_REQUEST;
	return true;
}

} // namespace gorvane
