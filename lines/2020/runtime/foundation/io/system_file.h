#pragma once

// SystemFile: an open file descriptor and the file's size when it was opened. Copied by value;
// whoever holds the last copy closes it once. Its identity for the disk emulation is the address
// of the object on which read and set_position are called.
//  - write and read loop over short counts; write and close report a failure to their caller
//    (the output buffer keeps it, so a save fails instead of leaving a cut file behind).
//  - Failures of position and set_position, and a failed read, are fatal assertions.
// The system calls go through system_file::platform(), so tests can inject short counts and
// failures.

#include <sys/types.h>

#include <cstdint>

namespace gorvane {

struct SystemFile
{
	static constexpr int INVALID = -1;

	// False when the system refused to close (the error stays in errno).
	bool close();
	int64_t position();
	// The bytes read: fewer than asked only at the end of the file.
	uint32_t read(void *buffer, uint32_t bytes);
	void set_position(uint64_t position);
	// True when every byte was written; on failure `written` holds the bytes that were.
	bool write(const void *buffer, uint32_t bytes, uint32_t &written);
	// For callers that have no result to carry a failure: a failure is the fatal assertion
	// "WriteFile failed! wrote %u of %u bytes".
	void write_or_fail(const void *buffer, uint32_t bytes);

	int handle = INVALID;
	uint64_t size = 0;
};

namespace system_file {

struct Platform
{
	ssize_t (*read)(int fd, void *buffer, size_t bytes);
	ssize_t (*write)(int fd, const void *buffer, size_t bytes);
	int (*close)(int fd);
};
// The calls every SystemFile makes; tests replace them and put them back.
Platform &platform();

} // namespace system_file
} // namespace gorvane
