#pragma once

// MemoryOutputBuffer: an OutputBuffer that collects its stream in an Array of bytes.
//  - write() bypasses the window and copies straight into the array; the inline 32 KiB window
//    serves only ensure()/produce() users.
//  - The array never shrinks: after set_position back, later bytes overwrite, bytes beyond stay.
//  - Asserts "end <= UINT32_MAX": the stream fits in 4 GiB.

#include "foundation/collection/array.h"
#include "foundation/io/output_buffer.h"

namespace gorvane {

class MemoryOutputBuffer : public OutputBuffer
{
public:
	static const uint32_t WINDOW_SIZE = 32768;

	explicit MemoryOutputBuffer(Allocator &allocator);
	~MemoryOutputBuffer() override;

	void write(const void *data, int64_t size) override;
	void set_position(uint64_t offset) override;
	void flush() override;

	// Flushes, then copies all collected bytes (data().size() of them) to `destination`.
	void copy_to(void *destination);
	// The collected bytes; flush first to include the window's.
	const Array<char> &data() const { return _data; }

	char _window[WINDOW_SIZE];
	Array<char> _data;
};

} // namespace gorvane
