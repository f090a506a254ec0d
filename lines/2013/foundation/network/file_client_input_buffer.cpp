#include "foundation/network/file_client_input_buffer.h"

#include "foundation/error/assert.h"
#include "foundation/utility/logging.h"

#include <cstring>

namespace gorvane {

FileClientInputBuffer::FileClientInputBuffer(const RemoteFile &file, Allocator &allocator)
	: InputBuffer(file.size), _file(file), _read_pending(false), _request(file.client->allocator()),
	  _bytes(allocator), _requested(0)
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
	const bool answered = _file.client->wait_reply(_request);
	if (answered) {
		const DynamicConfigValue &reply = _request.message;
		const DynamicConfigValue &data = reply["data"];
		received = data.is_integer() ? uint32_t(data.to_integer()) : 0;
		received = received < _requested ? received : _requested;
	}
	_bytes.resize(_bytes.size() - (_requested - received));
	_file.position += received;
	_requested = 0;
	if (!answered)
		end_here();
}

// The stream ends after the bytes that came: a reader that follows size() stops there, and nothing
// is read beyond it again.
void FileClientInputBuffer::end_here()
{
	const uint64_t end = _window_offset + _bytes.size();
	if (!_failed)
		logging::error("FileClient",
			"The bytes from %llu on (of %llu) did not come from the file server; the file ends there",
			static_cast<unsigned long long>(end), static_cast<unsigned long long>(_size));
	_failed = true;
	if (end < _size)
		_size = end;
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
	// A failed stream ended short: a reader repositioned past its end gets nothing.
	if (_failed && next >= _size)
		return;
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
		end_here();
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
			fall_short(bytes);
	}
}

// Fewer bytes than asked: past the end of a whole file that is the caller's error; otherwise the
// server's bytes did not come and the stream ends at those that did.
void FileClientInputBuffer::fall_short(uint32_t bytes)
{
	if (!_failed && uint64_t(bytes) > _size - _window_offset)
		error::report_assert(__LINE__, __FILE__, "Assertion failed: %s\n\n", "available() >= ensure");
	else
		end_here();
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
	if (available() > 0)
		return true;
	end_here();
	return false;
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
