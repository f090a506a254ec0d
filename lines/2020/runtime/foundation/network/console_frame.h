#pragma once

// The console's framed messages, both directions (integers big-endian):
//   u32 has_binary (0 or 1), u32 L (bytes after these 8),
//   [u32 B: from byte 8 to the binary data, only with binary data],
//   the message text, zero bytes up to a multiple of 4, [the L - B binary bytes].
// A peer's header is checked before anything is read through it: lengths in 64 bits, L at most
// the largest frame, and with binary data 4 <= B <= L.

#include <cstdint>

#include "foundation/collection/array.h"

namespace gorvane {

class DynamicConfigValue;

namespace console_frame {

constexpr uint32_t MAX_FRAME = 16u << 20;

enum Status
{
	INCOMPLETE = 0,
	FRAME = 1,
	BAD = 2,
};

struct View
{
	const char *text;
	uint32_t text_size;
	const char *data; // null without binary data
	uint32_t data_size;
	uint64_t frame_size; // L + 8
};

Status decode(const char *bytes, uint64_t n, uint64_t max_frame, View &out);
// The size (L + 8) the header at `bytes` declares for its frame; 0 before the header is whole.
uint64_t declared_size(const char *bytes, uint64_t n);
// Appends the frame of `message` (compact JSON) with `size` bytes of `data` (none when null or 0).
void encode(const DynamicConfigValue &message, const void *data, uint32_t size, Array<char> &frame);

} // namespace console_frame
} // namespace gorvane
