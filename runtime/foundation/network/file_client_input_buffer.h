#pragma once

// FileClientInputBuffer: an InputBuffer over a file opened on the file server.
//  - `_data` holds the bytes read and not yet dropped, followed by the bytes of the outstanding
//    read; the window covers only the bytes that have arrived.
//  - Each refill posts one read of at most 32 KiB and returns at once: one read is in flight while
//    the owner consumes what is already there. flush() waits for it only when the window cannot
//    give the bytes asked for.
//  - Destruction waits for the outstanding read and closes the remote file.

#include "foundation/collection/array.h"
#include "foundation/io/input_buffer.h"
#include "foundation/network/file_client_implementation.h"

namespace gorvane {

class FileClientInputBuffer : public InputBuffer
{
public:
	static constexpr uint32_t RESERVE = 65536;
	static constexpr uint32_t MAX_READ = 32768;

	FileClientInputBuffer(const NetworkFile &file, Allocator &allocator);
	~FileClientInputBuffer() override;

	void set_position(uint64_t offset) override;
	// Asserts "available() >= ensure" when the window cannot provide `ensure` bytes.
	void flush(uint32_t ensure) override;
	bool poll() override;

	Allocator *_allocator;
	NetworkFile _file;
	uint32_t _read_id = 0;
	char *_read_destination = nullptr;
	uint32_t _read_size = 0;
	Array<char> _data;

private:
	void start_fill_buffer();
	void finish_read();
	// The window covers the first `count` bytes of `_data` at `_buffer_position`.
	void set_window(uint32_t count);
};

} // namespace gorvane
