/*
 * Wraps a descriptor so that reads and writes go on after short counts. Reads, writes and closes
 * use the replaceable table, while seeks call lseek directly. Reads and position changes are
 * announced to the disk emulation before the system call; writes are not.
 */
#include "foundation/io/system_file.h"

#include <errno.h>
#include <unistd.h>

#include "foundation/error/assert.h"
#include "foundation/io/disk_emulation.h"

namespace gorvane {

namespace system_file {

Platform &platform()
{
	static Platform p = {::read, ::write, ::close};
	return p;
}

} // namespace system_file

bool SystemFile::close()
{
	// The descriptor is gone whatever close answers (retrying could close another file's).
	return system_file::platform().close(handle) == 0;
}

int64_t SystemFile::position()
{
	const off_t p = lseek(handle, 0, SEEK_CUR);
	GV_ASSERT_TEXT(p >= 0, "SystemFile::position", "result == TRUE", "Assertion failed");
	return int64_t(p);
}

uint32_t SystemFile::read(void *buffer, uint32_t bytes)
{
	disk_emulation::read(this, bytes);
	uint32_t done = 0;
	while (done < bytes) {
		const ssize_t n =
			system_file::platform().read(handle, static_cast<char *>(buffer) + done, bytes - done);
		// A signal arrived before any byte was moved, so the same range is asked for again.
		if (n < 0 && errno == EINTR)
			continue;
		GV_ASSERT_TEXT(n >= 0, "SystemFile::read", "result == TRUE", "Assertion failed");
		if (n <= 0)
			break;
		// If 4 of 10 bytes came, the next call asks for 6 at offset 4.
		done += uint32_t(n);
	}
	return done;
}

void SystemFile::set_position(uint64_t position)
{
	disk_emulation::set_position(this, position);
	const off_t p = lseek(handle, off_t(position), SEEK_SET);
	GV_ASSERT_TEXT(p >= 0, "SystemFile::set_position", "result == TRUE", "Assertion failed");
}

bool SystemFile::write(const void *buffer, uint32_t bytes, uint32_t &written)
{
	written = 0;
	while (written < bytes) {
		const ssize_t n = system_file::platform().write(
			handle, static_cast<const char *>(buffer) + written, bytes - written);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			// A write that returns 0 sets no errno; EIO gives a caller that reads errno after
			// false a real error instead of a stale value.
			if (n == 0)
				errno = EIO;
			return false;
		}
		written += uint32_t(n);
	}
	return true;
}

void SystemFile::write_or_fail(const void *buffer, uint32_t bytes)
{
	uint32_t written = 0;
	const bool ok = write(buffer, bytes, written);
	GV_ASSERT_TEXT(
		ok, "SystemFile::write", "result == TRUE", "WriteFile failed! wrote %u of %u bytes", written, bytes);
}

} // namespace gorvane
