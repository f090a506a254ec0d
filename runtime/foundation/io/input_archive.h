#pragma once

// InputArchive: reads a stream through a shared InputBuffer, bytes exactly as they are.
//  - The archive remembers how far it read; when someone else moved the shared buffer, the next
//    read moves it back to the archive's place first.
//  - A read of more bytes than the whole stream holds is the assertion "Trying to read more than
//    the FileInputBuffer contains: the file is likely truncated."

#include "foundation/collection/array.h"
#include "foundation/io/input_buffer.h"
#include "foundation/memory/auto_ptr.h"

namespace gorvane {

class InputArchive
{
public:
	explicit InputArchive(const SharedPtr<InputBuffer> &buffer);
	InputArchive(const InputArchive &) = delete;
	InputArchive &operator=(const InputArchive &) = delete;
	~InputArchive() = default;

	// The whole stream's length, taken at construction.
	uint64_t size() const { return _size; }
	// Copies the next `size` bytes of the archive's stream to `destination`.
	void read(void *destination, uint32_t size);

	const SharedPtr<InputBuffer> &buffer() const { return _buffer; }

	SharedPtr<InputBuffer> _buffer;
	uint64_t _start = 0;
	uint64_t _size;
	uint64_t _read = 0;
	Array<void *> _pointers;
};

} // namespace gorvane
