#pragma once

// FileClientInputBuffer: an InputBuffer over a remote file, read through the file client with the
// window rules of FileInputBuffer: ensure drops the consumed bytes and asks for the next piece (at
// most MAX_READ bytes, into a vector of at least WINDOW_BYTES), one read in flight at a time. The
// read's bytes are written by the client's worker straight into the vector, which is neither moved
// nor freed while a read is pending. A short reply keeps only the bytes that came.
// When the server's bytes do not come (a stall, a reply short of what ensure needs, a failed
// connection, a position past the client's limit) the buffer logs it and fails (InputBuffer::failed):
// the stream ends after the last byte that came and ensure leaves fewer bytes than asked; nothing
// stands in for the missing ones and a peer never ends the process. Asking a buffer that has not
// failed for bytes past the end of the file is the assertion "available() >= ensure". The
// destructor waits for a pending read and closes the remote handle.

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
	const RemoteFile &remote_file() const { return _file; }

private:
	void fill();
	void complete_read();
	void drop_consumed();
	void cover_vector();
	void fall_short(uint32_t bytes);
	void end_here();

	RemoteFile _file;
	bool _read_pending;
	FileClientRequest _request;
	Vector<uint8_t> _bytes;
	uint32_t _requested;
};

} // namespace gorvane
