#pragma once

// FileClientInputBuffer: an InputBuffer over a remote file, read through the file client with the
// window rules of FileInputBuffer: ensure drops the consumed bytes and asks for the next piece (at
// most MAX_READ bytes, into a vector of at least WINDOW_BYTES), one read in flight at a time. When
// the server's bytes do not come (a stall, a short reply, a failed connection) ensure logs it, marks
// the buffer failed and makes the missing bytes available as zeros: a peer never ends the process.
// Asking for bytes past the end of the file is the assertion "available() >= ensure". The read's
// bytes are written by the client's worker straight into the vector, which is neither moved nor
// freed while a read is pending.
// A short reply keeps only the bytes that came; a read that failed (no answer, refused bytes, a
// position past the client's limit) keeps none and marks the buffer failed. The destructor waits
// for a pending read and closes the remote handle.

#include "foundation/collection/vector.h"
#include "foundation/io/input_buffer.h"
#include "foundation/network/file_client.h"

namespace gorvane {

class FileClientInputBuffer : public InputBuffer
{
public:
	static constexpr uint32_t WINDOW_BYTES = 131072;

	FileClientInputBuffer(const RemoteFile &file, Allocator &allocator);
	~FileClientInputBuffer() override;

	void set_position(uint64_t position) override;
	void ensure(uint32_t bytes) override;
	bool poll() override;

	// Makes at least one byte available where it can, without the assertion: false at the end of
	// the file or when the bytes did not come.
	bool fill_some();
	bool failed() const { return _failed; }
	const RemoteFile &remote_file() const { return _file; }

private:
	void fill();
	void complete_read();
	void drop_consumed();
	void cover_vector();
	void fail_short(uint32_t bytes);

	RemoteFile _file;
	bool _read_pending;
	FileClientRequest _request;
	Vector<uint8_t> _bytes;
	uint32_t _requested;
	bool _failed;
};

} // namespace gorvane
