#pragma once

// FileOutputBuffer: an OutputBuffer over a SystemFile that it owns.
//  - The window is one 32768-byte block (alignment 4) from the allocator it is given; every flush
//    hands the window's used bytes to the system as one write, so the file gets 32 KiB writes.
//  - Destruction writes the rest, gives the block back and closes the file directly.
//  - The first failed write or close is kept in failure(); later flushes then write nothing more.

#include "foundation/io/output_buffer.h"
#include "foundation/io/system_file.h"

namespace gorvane {

class Allocator;

class FileOutputBuffer : public OutputBuffer
{
public:
	static const uint32_t BLOCK_SIZE = 32768;

	// The window starts at the file's current offset.
	FileOutputBuffer(SystemFile file, Allocator &allocator);
	~FileOutputBuffer() override;

	// Asserts "position() <= size()" ("Writing past end of file"), then writes the window.
	void flush() override;
	// Flushes, then moves the file and the window to `offset`.
	void set_position(uint64_t offset) override;

	SystemFile _file;
	Allocator *_allocator;
};

} // namespace gorvane
