// 64-bit file offsets and inode numbers in the 32-bit build too: without them stat and readdir fail
// with EOVERFLOW on large file systems.
#define _FILE_OFFSET_BITS 64

#include "foundation/io/system_file.h"

#include "foundation/error/assert.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace gorvane {

namespace {

// Whole transfers: a short count is resumed, an interruption retried; stops at an error or at the
// end of the file (a read of 0).
template <class Call> uint32_t transfer(uint32_t bytes, Call call)
{
	uint32_t done = 0;
	while (done < bytes) {
		const ssize_t n = call(done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		done += uint32_t(n);
	}
	return done;
}

} // namespace

SystemFile::SystemFile(int handle, uint64_t size, bool async)
	: _handle(handle), _size(size), _async(async), _async_read_pending(false), _async_result(false),
	  _last_count(0)
{}

SystemFile::~SystemFile() { GV_ASSERT(!_async_read_pending); }

bool SystemFile::read(void *buffer, uint32_t bytes)
{
	GV_ASSERT(!_async);
	char *to = static_cast<char *>(buffer);
	_last_count = transfer(bytes, [&](uint32_t done) { return ::read(_handle, to + done, bytes - done); });
	return _last_count == bytes;
}

bool SystemFile::write(const void *buffer, uint32_t bytes)
{
	const char *from = static_cast<const char *>(buffer);
	_last_count = transfer(bytes, [&](uint32_t done) { return ::write(_handle, from + done, bytes - done); });
	return _last_count == bytes;
}

uint64_t SystemFile::position() const
{
	const off_t p = ::lseek(_handle, 0, SEEK_CUR);
	return p < 0 ? 0 : uint64_t(p);
}

void SystemFile::set_position(uint64_t position) { ::lseek(_handle, off_t(position), SEEK_SET); }

void SystemFile::close()
{
	if (_handle >= 0)
		::close(_handle);
	_handle = -1;
}

void SystemFile::start_async_read(uint64_t offset, void *buffer, uint32_t bytes)
{
	GV_ASSERT(_async && !_async_read_pending);
	_async_read_pending = true;
	char *to = static_cast<char *>(buffer);
	_last_count = transfer(bytes,
		[&](uint32_t done) { return ::pread(_handle, to + done, bytes - done, off_t(offset + done)); });
	_async_result = _last_count == bytes;
}

bool SystemFile::wait_for_async_read()
{
	GV_ASSERT(_async_read_pending);
	_async_read_pending = false;
	return _async_result;
}

bool SystemFile::async_read_done()
{
	GV_ASSERT(_async_read_pending);
	_async_read_pending = false;
	return true;
}

} // namespace gorvane
