#pragma once

// A text cut to fit a buffer is cut where a character starts, never inside one: a UTF-8
// continuation byte (10xxxxxx) starts no character, so the cut moves back over those. Text that is
// not UTF-8 is cut all the same (a cut before a stray continuation byte moves back past it too).

#include <cstdint>

namespace utf8_text {

// Bytes of the text kept when it is cut to at most `most` bytes: `size` when it fits, else the
// largest count up to `most` that ends where a character starts (0 when none does).
inline uint32_t cut_size(const char *text, uint32_t size, uint32_t most)
{
	if (size <= most)
		return size;
	uint32_t n = most;
	while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
		--n;
	return n;
}

} // namespace utf8_text
