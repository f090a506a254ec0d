/*
 * Streams a remote file through `_data` by keeping a read posted ahead of the consumer. A refill
 * ends the outstanding read, drops consumed bytes, then posts the next one; a nonzero `_read_id`
 * marks a read as outstanding and keeps it from being finished twice.
 */
#include "foundation/network/file_client_input_buffer.h"

#include "foundation/io/array_window.h"

namespace gorvane {

FileClientInputBuffer::FileClientInputBuffer(const NetworkFile &file, Allocator &allocator)
	: InputBuffer(file.size, file.position), _allocator(&allocator), _file(file), _data(allocator)
{
	set_window(0);
}

FileClientInputBuffer::~FileClientInputBuffer()
{
	finish_read();
	_file.client->close_remote(_file);
}

void FileClientInputBuffer::set_window(uint32_t count) { array_window::cover(*this, _data, count); }

void FileClientInputBuffer::finish_read()
{
	if (!_read_id)
		return;
	_file.client->async_read_finish(_file, _read_id, _read_destination, _read_size);
	_read_id = 0;
}

void FileClientInputBuffer::start_fill_buffer()
{
	const uint32_t used = _data.size();
	const uint64_t end = _buffer_position + used;
	const int64_t left_to_read = int64_t(_size) - int64_t(end);
	GV_ASSERT_MESSAGE(left_to_read >= 0, "Reading past end of file");
	// Reserving may move `_data`: the window follows it.
	_data.reserve(RESERVE);
	set_window(used);
	// With a capacity of 65536 and 40000 bytes held, n is 25536; with 10000 held the 32768 cap
	// applies, and near the end of the file the remaining bytes do.
	uint64_t n = _data.capacity() - used;
	if (n > MAX_READ)
		n = MAX_READ;
	if (n > uint64_t(left_to_read))
		n = uint64_t(left_to_read);
	if (n == 0)
		return;
	_data.resize(used + uint32_t(n));
	_read_id = _file.client->async_read(_file, end, uint32_t(n));
	_read_destination = _data.begin() + used;
	_read_size = uint32_t(n);
}

void FileClientInputBuffer::flush(uint32_t ensure)
{
	// Must come first: `_read_destination` points into `_data`, whose bytes may move below.
	finish_read();
	array_window::drop_consumed(*this, _data);
	start_fill_buffer();
	if (available() >= ensure)
		return;
	finish_read();
	set_window(_data.size());
	GV_ASSERT(available() >= ensure);
}

void FileClientInputBuffer::set_position(uint64_t offset)
{
	finish_read();
	array_window::keep_from(*this, _data, offset);
	_file.position = offset;
}

bool FileClientInputBuffer::poll()
{
	if (!_read_id)
		return true;
	if (!_file.client->try_async_read_finish(_file, _read_id, _read_destination, _read_size))
		return false;
	// The window stays as it was; the next flush widens it over these bytes.
	_read_id = 0;
	return true;
}

} // namespace gorvane
