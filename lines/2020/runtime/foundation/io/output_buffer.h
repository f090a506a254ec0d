#pragma once

// OutputBuffer: a sequential byte sink written through a buffer. write() fills it and flushes it
// whenever it is full. A sink that fails keeps the failure (failed(), error()) and drops the rest;
// finish() hands over what is left and answers whether everything reached the sink.

#include <cstdint>
#include <cstring>

#include "foundation/error/assert.h"

namespace gorvane {

class OutputBuffer
{
public:
	virtual ~OutputBuffer() {}
	virtual void set_position(int64_t) {}
	virtual void flush() = 0;
	// Flushes and completes the sink; true when every byte written so far reached it.
	virtual bool finish()
	{
		flush();
		return !failed();
	}

	uint32_t available() const { return uint32_t(_start + _capacity - _cursor); }
	int64_t position() const { return _position + int64_t(_cursor - _start); }
	int64_t size() const { return _size; }
	bool failed() const { return _error != 0; }
	// The system's error number of the first failure, 0 when none.
	int error() const { return _error; }
	// The words for that failure: the system's text of error() unless the sink knows better.
	virtual const char *error_text() const { return std::strerror(_error); }

	void ensure(uint32_t bytes)
	{
		if (available() < bytes)
			flush();
		GV_ASSERT_TEXT(
			bytes <= available(), "OutputBuffer::ensure", "bytes <= available()", "Assertion failed");
	}
	void produce(uint32_t bytes)
	{
		GV_ASSERT_TEXT(
			bytes <= available(), "OutputBuffer::produce", "bytes <= available()", "Assertion failed");
		_cursor += bytes;
	}
	void write(const void *data, uint64_t bytes)
	{
		const char *p = static_cast<const char *>(data);
		while (bytes > 0) {
			ensure(1);
			const uint32_t n = bytes < available() ? uint32_t(bytes) : available();
			std::memcpy(_cursor, p, n);
			produce(n);
			p += n;
			bytes -= n;
		}
	}

	int64_t _size = 0;
	int64_t _position = 0;
	char *_start = nullptr;
	char *_cursor = nullptr;
	uint32_t _capacity = 0;
	int _error = 0;
};

} // namespace gorvane
