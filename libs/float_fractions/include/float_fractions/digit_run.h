#pragma once

// The length of a run of decimal digits, found eight bytes at a time, so that the number readers
// add up digits without testing each byte and the text's end on the way.

#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read with their first byte lowest");

namespace float_fractions {

// The high bit of each byte of a little-endian word that is no '0' to '9'. With t = w ^ '0' in each
// byte, a digit byte is below 10; adding 0x76 to its low seven bits sets the high bit exactly for
// 10 up, and no byte carries into the next.
inline uint64_t non_digit_bytes(uint64_t w)
{
	constexpr uint64_t ONES = 0x0101010101010101ull;
	const uint64_t t = w ^ (ONES * 0x30);
	return (((t & (ONES * 0x7F)) + ONES * 0x76) | t) & (ONES * 0x80);
}

// The number of digits at p before the first other byte or end.
inline size_t digit_run(const char *p, const char *end)
{
	const char *q = p;
	for (; end - q >= 8; q += 8) {
		uint64_t w;
		memcpy(&w, q, 8);
		if (const uint64_t other = non_digit_bytes(w))
			return size_t(q - p) + size_t(__builtin_ctzll(other) >> 3);
	}
	while (q < end && *q >= '0' && *q <= '9')
		++q;
	return size_t(q - p);
}

} // namespace float_fractions
