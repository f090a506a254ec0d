#pragma once

// InputBuffer: a window onto a byte stream from which a reader takes bytes at a cursor.
//  - The window holds `fill` valid bytes from `start`; the cursor lies in it. Its first byte is at
//    stream offset `buffer position`; position = buffer position + (cursor - start).
//  - A reader loops: ensure(1), take up to available() bytes at cursor(), consume() them.
//  - flush(n) refills the window so that at least n bytes are available; one refill reads at most
//    one piece, so n is bounded by the unconsumed bytes plus one piece.
//  - A buffer belongs to one thread.
//  - failure() is the first read failure of the stream (null text when none): a stream that ended
//    early or could not be read delivers zero bytes in place of the missing ones, never silently.

#include "foundation/error/assert.h"
#include "foundation/io/io_failure.h"

#include <cstdint>

namespace gorvane {

class InputBuffer
{
public:
	InputBuffer(uint64_t size, uint64_t position) : _size(size), _buffer_position(position) {}
	virtual ~InputBuffer() = default;
	InputBuffer(const InputBuffer &) = delete;
	InputBuffer &operator=(const InputBuffer &) = delete;

	// Moves the cursor to a stream offset. The base cannot.
	virtual void set_position(uint64_t offset);
	// Bytes read per refill; the base ignores it.
	virtual void set_chunk_size(uint32_t) {}
	// Makes at least `ensure` bytes available.
	virtual void flush(uint32_t ensure) = 0;
	// True when no background read is outstanding.
	virtual bool poll() = 0;

	uint64_t size() const { return _size; }
	uint64_t position() const { return _buffer_position + uint64_t(_cursor - _start); }
	uint32_t available() const { return _fill - uint32_t(_cursor - _start); }
	const char *cursor() const { return _cursor; }

	// Advances the cursor; asserts "bytes <= available()".
	void consume(uint32_t bytes)
	{
		GV_ASSERT(bytes <= available());
		_cursor += bytes;
	}
	// Flushes when fewer than `bytes` are available; asserts "bytes <= available()".
	void ensure(uint32_t bytes)
	{
		if (available() < bytes)
			flush(bytes);
		GV_ASSERT(bytes <= available());
	}

	// The first failure of the stream; failed() is false while everything read was whole.
	const IoFailure &failure() const { return _failure; }
	// Null, or the text of the first failure.
	const char *error() const { return _failure.text(); }

	uint64_t _size;
	uint64_t _buffer_position;
	const char *_start = nullptr;
	const char *_cursor = nullptr;
	uint32_t _fill = 0;
	IoFailure _failure;
};

} // namespace gorvane
