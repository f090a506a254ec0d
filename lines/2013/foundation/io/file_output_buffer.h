#pragma once

// FileOutputBuffer: an OutputBuffer over a SystemFile through one 32768-byte block. flush writes
// the block ("Writing past end of file" past size(), which is 2^63 - 1); the destructor flushes,
// frees the block and closes the file, so the file is complete once the last SharedPtr is released.
// A write the system refuses or cuts short marks the buffer failed(); an owner that must know flushes
// and checks before the release.

#include "foundation/io/output_buffer.h"
#include "foundation/io/system_file.h"
#include "foundation/memory/allocator.h"

namespace gorvane {

class FileOutputBuffer : public OutputBuffer
{
public:
	static constexpr uint32_t BLOCK_SIZE = 32768;

	FileOutputBuffer(const SystemFile &file, Allocator &allocator);
	~FileOutputBuffer() override;

	void flush() override;
	void set_position(uint64_t position) override;

private:
	SystemFile _file;
	Allocator *_allocator;
};

} // namespace gorvane
