#pragma once

// SystemFile: an operating-system file handle with the file's size at opening, copied by value.
//  - The handle is -1 (all ones) when there is none; the size is the one stored at opening and is
//    not updated by writes.
//  - read and write loop over short transfers and interrupted calls: a read returns fewer bytes
//    than asked only at the end of the file or on an error, a write returns false only on an error.
//    Callers must look at these results; a short read or a failed write is never a success.

#include <cstdint>

namespace gorvane {

struct SystemFile
{
	SystemFile() = default;
	SystemFile(int handle, uint64_t size) : _handle(handle), _size(size) {}

	bool is_open() const { return _handle != -1; }
	uint64_t size() const { return _size; }

	// The current offset.
	uint64_t position() const;
	// Moves to `offset` from the start (the disk emulation is told first).
	void set_position(uint64_t offset);
	// Reads up to `count` bytes at the current offset: the bytes read (fewer at the end of the file),
	// or -1 on an error (errno tells which).
	int64_t read(void *destination, uint32_t count);
	// Writes all `count` bytes at the current offset; false on an error (errno tells which).
	bool write(const void *source, uint32_t count);
	// Closes the handle and forgets it; false when the system reported an error.
	bool close();

	int _handle = -1;
	uint64_t _size = 0;
};

} // namespace gorvane
