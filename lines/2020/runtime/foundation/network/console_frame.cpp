/*
 * Takes apart and builds length-prefixed frames that carry a message text and optional binary
 * data. Decoding copies nothing: the view points into the caller's bytes and is good only while
 * they stay in place. Encoding appends to the caller's array, leaves room for the header and fills
 * it in last, when the lengths are known.
 */
#include "foundation/network/console_frame.h"

#include <cstring>

#include "foundation/config/json_writer.h"

namespace gorvane {
namespace console_frame {

namespace {

uint32_t read_be32(const char *p)
{
	// Plain char may be signed: a byte of 0x80 or more would then widen with its high bits set and
	// spoil the sum.
	const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
	return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

void write_be32(char *p, uint32_t v)
{
	p[0] = char(v >> 24);
	p[1] = char(v >> 16);
	p[2] = char(v >> 8);
	p[3] = char(v);
}

} // namespace

Status decode(const char *bytes, uint64_t n, uint64_t max_frame, View &out)
{
	if (n < 8)
		return INCOMPLETE;
	const uint32_t has_binary = read_be32(bytes);
	const uint64_t length = read_be32(bytes + 4);
	if (has_binary > 1 || length > max_frame)
		return BAD;
	if (n < length + 8)
		return INCOMPLETE;
	out.frame_size = length + 8;
	if (!has_binary) {
		out.text = bytes + 8;
		out.text_size = uint32_t(length);
		out.data = nullptr;
		out.data_size = 0;
		return FRAME;
	}
	if (length < 4)
		return BAD;
	// The offset counts from byte 8 and so includes its own 4 bytes. With length 20 and offset 12,
	// the text is 8 bytes at byte 12 and the data 8 bytes at byte 20.
	const uint64_t offset = read_be32(bytes + 8);
	if (offset < 4 || offset > length)
		return BAD;
	out.text = bytes + 12;
	out.text_size = uint32_t(offset - 4);
	out.data = bytes + 8 + offset;
	out.data_size = uint32_t(length - offset);
	return FRAME;
}

uint64_t declared_size(const char *bytes, uint64_t n)
{
	return n < 8 ? 0 : uint64_t(read_be32(bytes + 4)) + 8;
}

void encode(const DynamicConfigValue &message, const void *data, uint32_t size, Array<char> &frame)
{
	const bool binary = data && size;
	const uint32_t start = frame.size();
	const uint32_t header = binary ? 12 : 8;
	frame.reserve(start + (binary ? 16384 : 1248));
	frame.resize(start + header);
	// The text is written in place, then the frame takes the room of the rest at once: a long
	// message is not copied again, nor its frame grown in steps.
	JsonWriter::write(message, frame, true);
	const uint32_t text_end = frame.size();
	// Padding is counted from the frame's own start, not the array's: 21 bytes so far get 3 zeros,
	// 24 get none.
	const uint32_t padded = text_end + (4 - (text_end - start) % 4) % 4;
	frame.reserve(padded + (binary ? size : 0));
	frame.resize(padded);
	std::memset(frame.begin() + text_end, 0, padded - text_end);
	const uint32_t offset = frame.size() - start - 8;
	if (binary) {
		const uint32_t d = frame.size();
		frame.resize(d + size);
		std::memcpy(frame.begin() + d, data, size);
	}
	write_be32(frame.begin() + start, binary ? 1 : 0);
	write_be32(frame.begin() + start + 4, frame.size() - start - 8);
	if (binary)
		write_be32(frame.begin() + start + 8, offset);
}

} // namespace console_frame
} // namespace gorvane
