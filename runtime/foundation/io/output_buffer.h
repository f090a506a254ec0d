#pragma once

// OutputBuffer: a window into which a writer puts bytes at a cursor.
//  - The window has `capacity` bytes from `start`; the cursor lies in it. Its first byte is at
//    stream offset `buffer position`; position = buffer position + (cursor - start).
//  - flush() empties the window into the stream; the stream may not grow beyond size().
//  - A buffer belongs to one thread.
//  - failure() is the first write failure (null text when none). It stays set: a stream that lost
//    bytes never looks whole. Flush and test error() before the last release where it matters;
//    the release writes the rest but can only log a failure then.

#include "foundation/error/assert.h"
#include "foundation/io/io_failure.h"

#include <cstdint>

namespace gorvane {

class OutputBuffer
{
public:
	explicit OutputBuffer(int64_t size) : _size(size) {}
	virtual ~OutputBuffer() = default;
	OutputBuffer(const OutputBuffer &) = delete;
	OutputBuffer &operator=(const OutputBuffer &) = delete;

	// Copies `size` bytes through the window; asserts "size <= UINT32_MAX".
	virtual void write(const void *data, int64_t size);
	// Moves the stream offset; the base does nothing.
	virtual void set_position(uint64_t) {}
	// Empties the window into the stream.
	virtual void flush() = 0;

	int64_t size() const { return _size; }
	uint64_t position() const { return _buffer_position + uint64_t(_cursor - _start); }
	uint32_t available() const { return _capacity - uint32_t(_cursor - _start); }
	char *cursor() const { return _cursor; }

	// Advances the cursor; asserts "bytes <= available()".
	void produce(uint32_t bytes)
	{
		GV_ASSERT(bytes <= available());
		_cursor += bytes;
	}
	// Flushes when fewer than `bytes` are free; asserts "bytes <= available()".
	void ensure(uint32_t bytes)
	{
		if (available() < bytes)
			flush();
		GV_ASSERT(bytes <= available());
	}

	const IoFailure &failure() const { return _failure; }
	// Null, or the text of the first failure.
	const char *error() const { return _failure.text(); }

	int64_t _size;
	uint64_t _buffer_position = 0;
	char *_start = nullptr;
	char *_cursor = nullptr;
	uint32_t _capacity = 0;
	IoFailure _failure;
};

} // namespace gorvane
