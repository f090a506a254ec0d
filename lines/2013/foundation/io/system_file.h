#pragma once

// SystemFile: one open file descriptor, its size when opened, and an optional asynchronous read.
// read and write transfer the whole count, resuming after short transfers and interruptions; they
// answer false when the system refused or the file ended first (read: see last_count). The
// asynchronous read is done at once with pread at its offset, so it is complete when it starts.
// The owner closes the descriptor; destroying a file with a read still pending is an assertion.

#include <cstdint>

namespace gorvane {

class SystemFile
{
public:
	SystemFile(int handle, uint64_t size, bool async);
	~SystemFile();

	bool read(void *buffer, uint32_t bytes);
	bool write(const void *buffer, uint32_t bytes);
	// Bytes moved by the last read, write or asynchronous read.
	uint32_t last_count() const { return _last_count; }
	uint64_t position() const;
	void set_position(uint64_t position);
	void close();
	bool async() const { return _async; }
	uint64_t size() const { return _size; }
	int handle() const { return _handle; }

	void start_async_read(uint64_t offset, void *buffer, uint32_t bytes);
	bool wait_for_async_read();
	bool async_read_done();

private:
	int _handle;
	uint64_t _size;
	bool _async;
	bool _async_read_pending;
	bool _async_result;
	uint32_t _last_count;
};

} // namespace gorvane
