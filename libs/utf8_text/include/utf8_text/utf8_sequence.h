#pragma once

// Valid UTF-8 in the strict sense of RFC 3629: no overlong forms, no surrogates (U+D800-U+DFFF),
// nothing above U+10FFFF, no sequence cut short. Text a peer wrote is checked with these before
// it goes to other peers or to a terminal.

#include <cstdint>
#include <cstring>

namespace utf8_text {

// The U+FFFD replacement character, written in place of a byte that starts no valid sequence.
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
constexpr uint32_t REPLACEMENT_SIZE = 3;

// Bytes of the valid sequence at p (`left` bytes are there, at least 1), or 0 when none starts
// there. ASCII is a sequence of 1.
inline uint32_t sequence_size(const unsigned char *p, uint32_t left)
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

// Bytes at the start of the text that form valid UTF-8 (n when all of it does).
inline uint32_t valid_prefix(const char *text, uint32_t n)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	uint32_t i = 0;
	while (i < n) {
		// Mostly ASCII: eight bytes at a time.
		if (n - i >= 8) {
			uint64_t w;
			std::memcpy(&w, p + i, 8);
			if ((w & 0x8080808080808080ull) == 0) {
				i += 8;
				continue;
			}
		}
		const uint32_t size = sequence_size(p + i, n - i);
		if (size == 0)
			return i;
		i += size;
	}
	return n;
}

inline bool is_valid(const char *text, uint32_t n) { return valid_prefix(text, n) == n; }

} // namespace utf8_text
