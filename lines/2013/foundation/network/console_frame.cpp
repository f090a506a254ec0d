/*
 * Writes and cuts length-prefixed frames in a byte stream. The writer appends a zeroed header,
 * text, padding and payload, and fills in the header words as the sizes become known. The reader
 * refuses an excessive length from the first 8 bytes, before waiting for the body, and returns
 * pointers into the input.
 */
#include "foundation/network/console_frame.h"

#include <cstring>

namespace gorvane {
namespace console_frame {

namespace {

uint32_t read_word(const char *at)
{
	const unsigned char *b = reinterpret_cast<const unsigned char *>(at);
	return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

void write_word(char *at, uint32_t w)
{
	at[0] = char(w >> 24);
	at[1] = char(w >> 16);
	at[2] = char(w >> 8);
	at[3] = char(w);
}

void append(Vector<char> &v, const void *bytes, uint32_t n)
{
	const uint32_t old = v.size();
	v.resize(old + n);
	if (n)
		std::memcpy(v.begin() + old, bytes, n);
}

} // namespace

void build(Vector<char> &frame, const char *text, uint32_t text_length, const void *data, uint32_t size)
{
	const uint32_t start = frame.size();
	const uint32_t header = size > 0 ? BINARY_HEADER_SIZE : HEADER_SIZE;
	static const char zeros[BINARY_HEADER_SIZE] = {};
	append(frame, zeros, header);
	append(frame, text, text_length);
	// Counted from this frame's start, since the buffer may already hold earlier bytes. After 8 +
	// 37 = 45 bytes this adds 3; the outer remainder turns 4 into 0 when the size already fits.
	append(frame, zeros, (4 - (frame.size() - start) % 4) % 4);
	if (size > 0) {
		// Must come before the payload is appended, while the frame's end is where the payload
		// will start: 12 + 30 + 2 - 8 = 36.
		write_word(frame.begin() + start + 8, frame.size() - start - HEADER_SIZE);
		append(frame, data, size);
	}
	write_word(frame.begin() + start, size > 0 ? 1 : 0);
	write_word(frame.begin() + start + 4, frame.size() - start - HEADER_SIZE);
}

uint64_t declared_size(const char *bytes, uint32_t available)
{
	return available < HEADER_SIZE ? 0 : uint64_t(HEADER_SIZE) + read_word(bytes + 4);
}

Status next(const char *bytes, uint32_t available, uint32_t max_length, Frame &out)
{
	if (available < HEADER_SIZE)
		return Status::INCOMPLETE;
	const uint32_t has_binary = read_word(bytes);
	const uint32_t length = read_word(bytes + 4);
	if (length > max_length)
		return Status::MALFORMED;
	const uint64_t size = uint64_t(HEADER_SIZE) + length;
	if (uint64_t(available) < size)
		return Status::INCOMPLETE;
	out.size = uint32_t(size);
	out.has_binary = has_binary == 1;
	if (!out.has_binary) {
		out.text = bytes + HEADER_SIZE;
		out.text_length = length;
		out.binary = nullptr;
		out.binary_length = 0;
		return Status::COMPLETE;
	}
	if (length < 4)
		return Status::MALFORMED;
	const uint32_t offset = read_word(bytes + HEADER_SIZE);
	// Offset 4 means an empty text and offset equal to length an empty payload; the bounds keep
	// both subtractions below from wrapping.
	if (offset < 4 || offset > length)
		return Status::MALFORMED;
	out.text = bytes + BINARY_HEADER_SIZE;
	out.text_length = offset - 4;
	out.binary = bytes + HEADER_SIZE + offset;
	out.binary_length = length - offset;
	return Status::COMPLETE;
}

} // namespace console_frame
} // namespace gorvane
