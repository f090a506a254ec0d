#pragma once

// The console frame, both directions. All header words are unsigned 32-bit big-endian:
//   0  has-binary   1 when a binary payload follows the text, else 0 (any other value: text only)
//   4  length       bytes after these 8 (frame size - 8)
//   8  offset       only with has-binary 1: where the payload starts, counted from byte 8
//                   (4 + text length + padding)
//   .. text         compact JSON, no terminator, then zero bytes until the size is a multiple of 4
//   .. payload      unpadded, only with has-binary 1
// A 37-byte text travels as a 48-byte frame (words 0, 40); a 30-byte text with a 10-byte payload as
// 54 bytes (words 1, 46, 36; the payload at byte 44).
//
// The reader trusts nothing of a peer: lengths are added in 64 bits, a length above the reader's
// maximum and a has-binary frame whose offset lies outside 4 .. length are malformed (the caller
// drops the peer), and a frame is cut only once all its bytes are there.

#include "foundation/collection/vector.h"

#include <cstdint>

namespace gorvane {
namespace console_frame {

constexpr uint32_t HEADER_SIZE = 8;
constexpr uint32_t BINARY_HEADER_SIZE = 12;

// Appends the frame of `text` and an optional payload (size 0 for none) to `frame`.
void build(Vector<char> &frame, const char *text, uint32_t text_length, const void *data, uint32_t size);

enum class Status
{
	INCOMPLETE,
	COMPLETE,
	MALFORMED
};

struct Frame
{
	// The text, with its padding, and the payload; pointers into the bytes given to next().
	const char *text;
	uint32_t text_length;
	bool has_binary;
	const char *binary;
	uint32_t binary_length;
	// The frame's whole size: what to remove from the input once it is handled.
	uint32_t size;
};

// Looks at the frame at the start of `bytes`. COMPLETE fills `out`; INCOMPLETE means more bytes
// must come first; MALFORMED means the stream cannot be read further.
Status next(const char *bytes, uint32_t available, uint32_t max_length, Frame &out);
// The whole size the frame at the start of `bytes` declares, once its header is there (0 before).
uint64_t declared_size(const char *bytes, uint32_t available);

} // namespace console_frame
} // namespace gorvane
