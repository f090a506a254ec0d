#pragma once

// Buffer: a plain description of a byte range, passed by value. It owns nothing: whoever allocated
// `data` frees it. The buffer:: functions make a Buffer over a new copy of some bytes, in a block
// (alignment 4) from the given allocator; the caller frees `data` through that allocator.

#include <cstdint>

namespace gorvane {

class Allocator;
class StringStream;
class MemoryOutputBuffer;
template <class T> class Array;

struct Buffer
{
	Buffer() = default;
	Buffer(char *data, uint32_t len) : data(data), len(len) {}

	char *data = nullptr;
	uint32_t len = 0;
};

namespace buffer {

// A copy of b's bytes.
Buffer copy(Allocator &a, Buffer b);
// A copy of the array's bytes.
Buffer from_array(Allocator &a, const Array<char> &array);
// A copy of the bytes written to the stream, without a terminator.
Buffer from_stream(Allocator &a, const StringStream &stream);
// The bytes of first, then those of second; two empty arrays are an assertion ("result.len > 0").
Buffer concat(Allocator &a, const Array<char> &first, const Array<char> &second);
// A copy of what the output holds after a flush, position() bytes of it: for an output written
// straight through (never moved back), that is everything written.
Buffer from_output(Allocator &a, MemoryOutputBuffer &output);

} // namespace buffer
} // namespace gorvane
