#pragma once

// FileInputBuffer: an InputBuffer over a SystemFile that it owns, read in pieces of the chunk size
// (32768 bytes at first) through the file queue.
//  - `_data` holds the bytes read and not yet dropped; the window always lies at its front.
//  - Without read-ahead each refill reads one piece at once. With read-ahead the reserve is two
//    pieces: a refill posts the next piece to the queue and returns; the piece joins the window at
//    the next flush (or when poll() finds it done). At most one background read is outstanding.
//    While no file queue runs, a read-ahead buffer reads at once like the others.
//  - A read that comes back short or fails is recorded in failure(); the missing bytes read as 0.
//  - Destruction cancels an outstanding read without waiting and closes the file through the queue.

#include "foundation/collection/array.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/system_file.h"

namespace gorvane {

class FileInputBuffer : public InputBuffer
{
public:
	static constexpr uint32_t NO_REQUEST = 0xffffffffu;
	static constexpr uint32_t DEFAULT_CHUNK_SIZE = 32768;

	// The window starts empty at the file's current offset; the stream size is the file's stored size.
	FileInputBuffer(SystemFile file, Allocator &allocator, bool read_ahead);
	~FileInputBuffer() override;

	void set_position(uint64_t offset) override;
	// A chunk size of 0 also lets go of the outstanding read without waiting.
	void set_chunk_size(uint32_t n) override;
	// Asserts "available() >= ensure" when one refill cannot provide `ensure` bytes.
	void flush(uint32_t ensure) override;
	bool poll() override;

	SystemFile _file;
	bool _read_ahead;
	uint32_t _request = NO_REQUEST;
	uint32_t _chunk_size = DEFAULT_CHUNK_SIZE;
	Array<char> _data;
	// Where and how much the outstanding read asked for.
	uint64_t _request_offset = 0;
	uint32_t _request_size = 0;

private:
	void start_fill_buffer();
	// Waits for the outstanding read, takes its outcome and lets it go.
	void finish_request();
	void release_request();
	// Records a short or failed read of `wanted` bytes at `offset` into `to`; zeroes what is missing.
	void check_read(int64_t got, uint64_t offset, char *to, uint32_t wanted);
	// The window covers the first `count` bytes of `_data` at `_buffer_position`.
	void set_window(uint32_t count);
};

} // namespace gorvane
