#pragma once

// FileInputBuffer: an InputBuffer over a SystemFile, read in blocks of the read size (32768 unless
// set); an asynchronous file reads one block ahead. The window is the unread part of _buffer.
// ensure(n) drops consumed bytes, reads the next block and asserts "available() >= ensure" when the
// file cannot provide n bytes ("Reading past end of file" when asked past its size). A short read
// keeps only the bytes that arrived. set_position inside the buffered bytes (after the window's
// start) reuses them, anywhere else it seeks. The destructor closes the file.

#include "foundation/collection/vector.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/system_file.h"

namespace gorvane {

class FileInputBuffer : public InputBuffer
{
public:
	static constexpr uint32_t READ_SIZE = 32768;

	FileInputBuffer(const SystemFile &file, Allocator &allocator);
	~FileInputBuffer() override;

	void set_position(uint64_t position) override;
	void set_read_size(uint32_t bytes) override { _read_size = bytes; }
	void ensure(uint32_t bytes) override;
	bool poll() override;

private:
	void complete_fill();
	void drop_consumed();

	SystemFile _file;
	bool _async_read_pending;
	uint32_t _read_size;
	Vector<uint8_t> _buffer;
	uint32_t _pending_bytes;
};

} // namespace gorvane
