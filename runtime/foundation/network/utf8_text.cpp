#include "foundation/network/utf8_text.h"

#include "foundation/collection/string_stream.h"

#include <cstring>

namespace gorvane {
namespace utf8_text {

namespace {

const char HEX[] = "0123456789abcdef";

// Bytes of the valid sequence at p (at most `left` bytes are there), or 0 when none starts there.
uint32_t sequence_size(const unsigned char *p, uint32_t left)
{
	const unsigned char c = p[0];
	if (c < 0x80)
		return 1;
	uint32_t size;
	unsigned char low = 0x80, high = 0xBF;
	if (c >= 0xC2 && c <= 0xDF)
		size = 2;
	else if (c >= 0xE0 && c <= 0xEF) {
		size = 3;
		if (c == 0xE0)
			low = 0xA0; // overlong
		else if (c == 0xED)
			high = 0x9F; // surrogates
	} else if (c >= 0xF0 && c <= 0xF4) {
		size = 4;
		if (c == 0xF0)
			low = 0x90; // overlong
		else if (c == 0xF4)
			high = 0x8F; // above U+10FFFF
	} else
		return 0;
	if (left < size || p[1] < low || p[1] > high)
		return 0;
	for (uint32_t i = 2; i < size; ++i) {
		if (p[i] < 0x80 || p[i] > 0xBF)
			return 0;
	}
	return size;
}

bool ascii_word(const unsigned char *p)
{
	uint64_t w;
	std::memcpy(&w, p, 8);
	return (w & 0x8080808080808080ull) == 0;
}

void append_hex_byte(StringStream &out, const char *prefix, unsigned char c)
{
	out << prefix << HEX[c >> 4] << HEX[c & 15];
}

} // namespace

uint32_t valid_prefix(const char *text, uint32_t n)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	uint32_t i = 0;
	while (i < n) {
		// Log lines are mostly ASCII: eight bytes at a time.
		if (n - i >= 8 && ascii_word(p + i)) {
			i += 8;
			continue;
		}
		const uint32_t size = sequence_size(p + i, n - i);
		if (size == 0)
			return i;
		i += size;
	}
	return n;
}

void append_repaired(StringStream &out, const char *text, uint32_t n)
{
	static const char REPLACEMENT[] = "\xEF\xBF\xBD";
	uint32_t i = 0;
	while (i < n) {
		const uint32_t good = valid_prefix(text + i, n - i);
		out.push(text + i, good);
		i += good;
		if (i < n) {
			out.push(REPLACEMENT, 3);
			++i;
		}
	}
}

void append_escaped(StringStream &out, const char *text, uint32_t n)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	uint32_t i = 0;
	while (i < n) {
		const unsigned char c = p[i];
		const uint32_t size = sequence_size(p + i, n - i);
		if (size == 0) {
			append_hex_byte(out, "\\x", c);
			++i;
		} else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
			append_hex_byte(out, "\\x", c);
			++i;
		} else if (c == '\\') {
			out << "\\\\";
			++i;
		} else if (c == 0xC2 && p[i + 1] < 0xA0) {
			append_hex_byte(out, "\\u00", p[i + 1]);
			i += 2;
		} else {
			out.push(text + i, size);
			i += size;
		}
	}
}

} // namespace utf8_text
} // namespace gorvane
