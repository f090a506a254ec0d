/*
 * Slides a window over a file: consumed bytes leave `_data`, new pieces are appended behind the
 * rest, and the window is laid again to match. flush() drives this by finishing the outstanding
 * read, dropping what was consumed and starting the next piece, and it waits for that piece only
 * when `ensure` is not yet met. `_data` may change size only while no read is outstanding, because
 * a finished read is copied to an address inside it.
 */
#include "foundation/io/file_input_buffer.h"

#include "foundation/io/array_window.h"
#include "foundation/io/file_queue.h"

#include <cerrno>
#include <cstring>

namespace gorvane {

FileInputBuffer::FileInputBuffer(SystemFile file, Allocator &allocator, bool read_ahead)
	: InputBuffer(file.size(), file.position()), _file(file), _read_ahead(read_ahead), _data(allocator)
{
	set_window(0);
}

FileInputBuffer::~FileInputBuffer()
{
	// The worker still runs a cancelled read. The close is queued behind it, so the handle stays
	// open until that read is over.
	release_request();
	file_queue::close(_file);
}

void FileInputBuffer::set_window(uint32_t count) { array_window::cover(*this, _data, count); }

void FileInputBuffer::check_read(int64_t got, uint64_t offset, char *to, uint32_t wanted)
{
	if (got == int64_t(wanted))
		return;
	uint32_t have = got < 0 ? 0 : uint32_t(got);
	if (got < 0)
		_failure.record(IoFailure::READ, errno, offset, wanted, 0);
	else
		_failure.record(IoFailure::SHORT_READ, 0, offset, wanted, have);
	memset(to + have, 0, wanted - have);
}

void FileInputBuffer::finish_request()
{
	if (_request == NO_REQUEST)
		return;
	file_queue::wait(_request);
	int64_t got = file_queue::read_result(_request);
	// The requested piece is the tail of `_data`: with 1000 bytes kept and 32768 requested, it
	// starts at 33768 - 32768 = 1000.
	uint32_t kept = _data.size() - _request_size;
	check_read(got, _request_offset, _data.begin() + kept, _request_size);
	file_queue::free(_request);
	_request = NO_REQUEST;
}

void FileInputBuffer::release_request()
{
	if (_request == NO_REQUEST)
		return;
	file_queue::free(_request);
	_request = NO_REQUEST;
	// The cancelled piece never arrives: forget its place in `_data`.
	_data.resize(_data.size() - _request_size);
	_request_size = 0;
}

void FileInputBuffer::flush(uint32_t ensure)
{
	finish_request();
	array_window::drop_consumed(*this, _data);
	start_fill_buffer();
	if (available() >= ensure)
		return;
	finish_request();
	set_window(_data.size());
	GV_ASSERT(available() >= ensure);
}

void FileInputBuffer::start_fill_buffer()
{
	uint32_t s = _data.size();
	uint64_t end = _buffer_position + s;
	int64_t left_to_read = int64_t(_size) - int64_t(end);
	GV_ASSERT_MESSAGE(left_to_read >= 0, "Reading past end of file");

	// Without a running queue the reading is done here and now.
	bool ahead = _read_ahead && file_queue::exists();
	uint32_t reserve = ahead ? 2 * _chunk_size : _chunk_size;
	_data.reserve(reserve);
	// The piece is the smallest of free room, chunk size and file remainder: at offset 32768 of a
	// 40000-byte file it is 7232 bytes. A chunk size of 0 reads nothing.
	uint64_t n = _data.capacity() - s;
	if (n > _chunk_size)
		n = _chunk_size;
	if (n > uint64_t(left_to_read))
		n = uint64_t(left_to_read);
	set_window(s);
	if (n == 0)
		return;

	_data.resize(s + uint32_t(n));
	char *to = _data.begin() + s;
	// The window still ends at the old bytes, since the new tail holds no file data until its read
	// is finished.
	set_window(s);
	if (!ahead) {
		int64_t got = file_queue::read_blocking(_file, end, to, uint32_t(n));
		check_read(got, end, to, uint32_t(n));
		set_window(s + uint32_t(n));
		return;
	}
	_request = file_queue::read(_file, end, to, uint32_t(n));
	_request_offset = end;
	_request_size = uint32_t(n);
}

void FileInputBuffer::set_position(uint64_t offset)
{
	finish_request();
	array_window::keep_from(*this, _data, offset);
}

void FileInputBuffer::set_chunk_size(uint32_t n)
{
	_chunk_size = n;
	if (n == 0)
		release_request();
}

bool FileInputBuffer::poll()
{
	if (_request == NO_REQUEST)
		return true;
	if (!file_queue::ready(_request))
		return false;
	finish_request();
	return true;
}

} // namespace gorvane
