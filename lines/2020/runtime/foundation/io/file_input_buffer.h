#pragma once

// FileInputBuffer: a file read through a window fetched in read-size steps (32768 bytes at
// start). Synchronous buffers read on the caller's thread; asynchronous ones fetch the next step
// through the file queue while the current one is read. A file that turns out shorter than its
// size at open fails with "available() >= ensure" instead of handing out stale bytes.

#include "foundation/collection/array.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/system_file.h"

namespace gorvane {

class Allocator;

class FileInputBuffer : public InputBuffer
{
public:
	static constexpr uint32_t NO_REQUEST = 0xffffffffu;

	FileInputBuffer(SystemFile file, Allocator &allocator, bool async);
	~FileInputBuffer() override;

	void set_position(uint64_t position) override;
	void set_read_size(uint32_t bytes) override { _read_size = bytes; }
	void flush(uint32_t ensure) override;
	bool ready() override;

	SystemFile _file;
	bool _async;
	uint32_t _request = NO_REQUEST;
	uint32_t _read_size = 32768;
	Array<char> _buffer;

private:
	void start_fill_buffer();
	void finish_request();
	void point_at_buffer(uint32_t fill);
};

} // namespace gorvane
