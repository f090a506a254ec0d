/*
 * Converts text between the two encodings one code point at a time, without reporting malformed
 * input.
 */
#include "tessary/utf16.h"

#include <cstdint>

namespace tessary_standin {

std::u16string utf8_to_utf16(const std::string &utf8)
{
	std::u16string out;
	size_t i = 0;
	while (i < utf8.size()) {
		const unsigned char c = static_cast<unsigned char>(utf8[i]);
		uint32_t cp = c;
		size_t n = 1;
		// The lead byte gives the length and the top bits: E2 82 AC starts with 2 and ends as
		// U+20AC.
		if (c >= 0xF0)
			cp = c & 0x07, n = 4;
		else if (c >= 0xE0)
			cp = c & 0x0F, n = 3;
		else if (c >= 0xC0)
			cp = c & 0x1F, n = 2;
		for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
			cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
		i += n;
		if (cp >= 0x10000) {
			cp -= 0x10000;
			// U+1F600 leaves 0xF600, which splits into D83D and DE00.
			out.push_back(char16_t(0xD800 + (cp >> 10)));
			out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
		} else {
			out.push_back(char16_t(cp));
		}
	}
	return out;
}

std::string utf16_to_utf8(const char16_t *s)
{
	std::string out;
	for (; s && *s; ++s) {
		uint32_t cp = *s;
		// s[1] is at worst the terminator, as *s is not zero. An unpaired surrogate is written as
		// three bytes.
		if (cp >= 0xD800 && cp < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
			cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(s[1]) - 0xDC00);
			++s;
		}
		if (cp < 0x80) {
			out += char(cp);
		} else if (cp < 0x800) {
			out += char(0xC0 | (cp >> 6));
			out += char(0x80 | (cp & 0x3F));
		} else if (cp < 0x10000) {
			out += char(0xE0 | (cp >> 12));
			out += char(0x80 | ((cp >> 6) & 0x3F));
			out += char(0x80 | (cp & 0x3F));
		} else {
			out += char(0xF0 | (cp >> 18));
			out += char(0x80 | ((cp >> 12) & 0x3F));
			out += char(0x80 | ((cp >> 6) & 0x3F));
			out += char(0x80 | (cp & 0x3F));
		}
	}
	return out;
}

} // namespace tessary_standin
