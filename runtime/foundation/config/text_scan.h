#pragma once

// Scans for the bytes that the configuration text forms treat specially, eight bytes at a time.
// A byte of a word w equals c exactly when the same byte of w ^ (c repeated) is zero, and a word
// holds a byte below n (n <= 128) exactly when (w - n repeated) & ~w & 0x80 repeated is not zero.

#include <cstdint>
#include <cstring>

namespace gorvane {
namespace text_scan {

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

inline uint64_t bytes_below(uint64_t w, unsigned n) { return (w - ONES * n) & ~w & HIGHS; }
inline uint64_t bytes_equal(uint64_t w, unsigned char c) { return bytes_below(w ^ (ONES * c), 1); }

// The first '"' or '\' in [p, end), or end.
inline const char *find_quote_or_backslash(const char *p, const char *end)
{
	for (; end - p >= 8; p += 8) {
		uint64_t w;
		memcpy(&w, p, 8);
		if (bytes_equal(w, '"') | bytes_equal(w, '\\'))
			break;
	}
	while (p < end && *p != '"' && *p != '\\')
		++p;
	return p;
}

// The first '"', '\' or byte below 0x20 in [p, end), or end.
inline const char *find_json_escape(const char *p, const char *end)
{
	for (; end - p >= 8; p += 8) {
		uint64_t w;
		memcpy(&w, p, 8);
		if (bytes_equal(w, '"') | bytes_equal(w, '\\') | bytes_below(w, 0x20))
			break;
	}
	while (p < end && *p != '"' && *p != '\\' && (unsigned char)*p >= 0x20)
		++p;
	return p;
}

} // namespace text_scan
} // namespace gorvane
