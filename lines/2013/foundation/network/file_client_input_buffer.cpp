#include "foundation/network/file_client_input_buffer.h"

#include "foundation/error/assert.h"
#include "foundation/utility/logging.h"

#include <cstring>

namespace gorvane {

FileClientInputBuffer::FileClientInputBuffer(const RemoteFile &file, Allocator &allocator)
	: InputBuffer(file.size), _file(file), _read_pending(false), _request(file.client->allocator()),
	  _bytes(allocator), _requested(0), _failed(false)
{
	_window_offset = file.position;
}

FileClientInputBuffer::~FileClientInputBuffer()
{
	complete_read();
	_file.client->close(_file.handle);
}

void FileClientInputBuffer::complete_read()
{
	if (!_read_pending)
		return;
	_read_pending = false;
	uint32_t received = 0;
	if (_file.client->wait_reply(_request)) {
		const DynamicConfigValue &reply = _request.message;
		const DynamicConfigValue &data = reply["data"];
		received = data.is_integer() ? uint32_t(data.to_integer()) : 0;
	} else {
		_failed = true;
	}
	_bytes.resize(_bytes.size() - (_requested - received));
	_file.position += received;
	_requested = 0;
}

void FileClientInputBuffer::cover_vector()
{
	_window = _cursor = _bytes.begin();
	_window_size = _bytes.size();
}

void FileClientInputBuffer::drop_consumed()
{
	const uint32_t consumed = uint32_t(_cursor - _window);
	const uint32_t rest = _bytes.size() - consumed;
	if (consumed && rest)
		std::memmove(_bytes.begin(), _bytes.begin() + consumed, rest);
	_bytes.resize(rest);
	_window_offset += consumed;
	cover_vector();
}

// Asks for the next piece; the window keeps covering only the bytes held before it.
void FileClientInputBuffer::fill()
{
	const uint64_t next = _window_offset + _bytes.size();
	const int64_t left_to_read = int64_t(_size - next);
	GV_ASSERT_MESSAGE(left_to_read >= 0, "Reading past end of file");
	if (left_to_read <= 0)
		return;
	if (_bytes.capacity() < WINDOW_BYTES)
		_bytes.grow(WINDOW_BYTES);
	uint64_t n = FileClient::MAX_READ;
	if (n > _bytes.capacity() - _bytes.size())
		n = _bytes.capacity() - _bytes.size();
	if (n > uint64_t(left_to_read))
		n = uint64_t(left_to_read);
	// Reads stop at the last position the protocol carries; the read past it fails.
	if (next <= FileClient::MAX_POSITION && n > FileClient::MAX_POSITION + 1 - next)
		n = FileClient::MAX_POSITION + 1 - next;
	if (n == 0)
		return;
	const uint32_t before = _bytes.size();
	_bytes.resize(before + uint32_t(n));
	if (_file.client->read(_file.handle, _bytes.begin() + before, next, uint32_t(n), _request)) {
		_read_pending = true;
		_requested = uint32_t(n);
	} else {
		_bytes.resize(before);
		_failed = true;
	}
	_window = _cursor = _bytes.begin();
	_window_size = before;
}

void FileClientInputBuffer::ensure(uint32_t bytes)
{
	complete_read();
	drop_consumed();
	fill();
	if (available() < bytes) {
		complete_read();
		cover_vector();
		if (available() < bytes)
			fail_short(bytes);
	}
}

// The server's bytes did not come (a stall, a short reply, a failed connection): the read fails, and
// zeros stand in for the missing bytes so the reader never runs past the window. Asking for bytes
// past the end of the file stays the caller's error.
void FileClientInputBuffer::fail_short(uint32_t bytes)
{
	if (uint64_t(bytes) > _size - _window_offset)
		error::report_assert(__LINE__, __FILE__, "Assertion failed: %s\n\n", "available() >= ensure");
	const uint32_t missing = bytes - available();
	logging::error("FileClient", "%u bytes at %llu did not come from the file server; the read failed",
		unsigned(missing), static_cast<unsigned long long>(_window_offset + _bytes.size()));
	_failed = true;
	const uint32_t before = _bytes.size();
	_bytes.resize(before + missing);
	std::memset(_bytes.begin() + before, 0, missing);
	cover_vector();
}

bool FileClientInputBuffer::fill_some()
{
	complete_read();
	drop_consumed();
	if (available() > 0)
		return true;
	if (_window_offset + _bytes.size() >= _size)
		return false;
	fill();
	complete_read();
	cover_vector();
	return available() > 0;
}

void FileClientInputBuffer::set_position(uint64_t position)
{
	complete_read();
	if (position > _window_offset && position < _window_offset + _bytes.size()) {
		const uint32_t drop = uint32_t(position - _window_offset);
		std::memmove(_bytes.begin(), _bytes.begin() + drop, _bytes.size() - drop);
		_bytes.resize(_bytes.size() - drop);
	} else {
		_bytes.resize(0);
	}
	_window_offset = position;
	_file.position = position;
	cover_vector();
}

bool FileClientInputBuffer::poll()
{
	if (!_read_pending)
		return true;
	if (!_request.done || !_request.done->is_set())
		return false;
	complete_read();
	return true;
}

} // namespace gorvane
