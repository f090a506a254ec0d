/*
 * Reads, writes and seeks through a descriptor whose offset the kernel keeps, so each transfer
 * continues where the previous one ended. Partial transfers add up in a local count until the
 * request is met.
 */
#include "foundation/io/system_file.h"

#include "foundation/network/disk_emulation.h"

#include <cerrno>
#include <unistd.h>

namespace gorvane {

uint64_t SystemFile::position() const
{
	// An offset that cannot be queried, as on a pipe, is reported as 0.
	off_t p = lseek(_handle, 0, SEEK_CUR);
	return p < 0 ? 0 : uint64_t(p);
}

void SystemFile::set_position(uint64_t offset)
{
	disk_emulation::set_position(this, offset);
	lseek(_handle, off_t(offset), SEEK_SET);
}

int64_t SystemFile::read(void *destination, uint32_t count)
{
	disk_emulation::read(this, count);
	char *to = static_cast<char *>(destination);
	uint32_t done = 0;
	while (done < count) {
		ssize_t n = ::read(_handle, to + done, count - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		done += uint32_t(n);
	}
	return done;
}

bool SystemFile::write(const void *source, uint32_t count)
{
	const char *from = static_cast<const char *>(source);
	uint32_t done = 0;
	while (done < count) {
		ssize_t n = ::write(_handle, from + done, count - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		// A write that takes nothing would loop forever; the device is full.
		if (n == 0) {
			// A write that returns 0 sets no errno, so one is supplied for the caller to read.
			errno = ENOSPC;
			return false;
		}
		done += uint32_t(n);
	}
	return true;
}

bool SystemFile::close()
{
	if (_handle == -1)
		return true;
	// After an interrupted close the descriptor is gone on Linux: never retry.
	int r = ::close(_handle);
	// Cleared even after an error, so a second close cannot hit a descriptor number that has been
	// reused.
	_handle = -1;
	return r == 0 || errno == EINTR;
}

} // namespace gorvane
