/*
 * Converts between the host's UTF-16 and UTF-8 in wide builds; in 8-bit builds host text is taken
 * over unchanged. Both directions go through single code points: decode_utf8 feeds the surrogate
 * split, and joined surrogates feed append_utf8. Bad input never stops a conversion, it only
 * leaves U+FFFD in the result.
 */
#include "host_text.h"

#include <cstdint>

namespace gorvane {

#if !TESSARY_TEXT_8BIT
namespace {

const uint32_t REPLACEMENT = 0xFFFD;

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u < 0xE000; }

void append_utf8(uint32_t cp, DynamicString &out)
{
	// U+20AC takes the three-byte branch and becomes E2 82 AC.
	char b[4];
	unsigned n;
	if (cp < 0x80) {
		b[0] = char(cp);
		n = 1;
	} else if (cp < 0x800) {
		b[0] = char(0xC0 | cp >> 6);
		b[1] = char(0x80 | (cp & 0x3F));
		n = 2;
	} else if (cp < 0x10000) {
		b[0] = char(0xE0 | cp >> 12);
		b[1] = char(0x80 | ((cp >> 6) & 0x3F));
		b[2] = char(0x80 | (cp & 0x3F));
		n = 3;
	} else {
		b[0] = char(0xF0 | cp >> 18);
		b[1] = char(0x80 | ((cp >> 12) & 0x3F));
		b[2] = char(0x80 | ((cp >> 6) & 0x3F));
		b[3] = char(0x80 | (cp & 0x3F));
		n = 4;
	}
	for (unsigned i = 0; i < n; ++i)
		out += b[i];
}

// The code point at p; `p` moves past it. A malformed sequence reads as U+FFFD and moves one byte.
uint32_t decode_utf8(const unsigned char *&p)
{
	const unsigned lead = p[0];
	unsigned n = 0;
	uint32_t cp = 0;
	if (lead < 0x80) {
		n = 1, cp = lead;
	} else if (lead >= 0xC2 && lead < 0xE0) {
		n = 2, cp = lead & 0x1F;
	} else if (lead >= 0xE0 && lead < 0xF0) {
		n = 3, cp = lead & 0x0F;
	} else if (lead >= 0xF0 && lead < 0xF5) {
		n = 4, cp = lead & 0x07;
	}
	for (unsigned i = 1; i < n; ++i) {
		// A terminator is no continuation byte either, so a sequence cut off by the end of the
		// text stops here before reading past it.
		if ((p[i] & 0xC0) != 0x80) {
			n = 0;
			break;
		}
		cp = cp << 6 | (p[i] & 0x3F);
	}
	// Least code point for each length, which rejects overlong forms: E0 80 80 decodes to 0, below
	// 0x800, and yields three U+FFFD, one per byte.
	static const uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
	if (n == 0 || cp < LEAST[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
		++p;
		return REPLACEMENT;
	}
	p += n;
	return cp;
}

} // namespace

void utf8_to_utf16(const char *text, Array<char16_t> &out)
{
	out.resize(0);
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p;) {
		const uint32_t cp = decode_utf8(p);
		if (cp >= 0x10000) {
			// U+1F600 leaves 0xF600 after the subtraction and becomes D83D DE00.
			out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
			out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
		} else {
			out.push_back(char16_t(cp));
		}
	}
	out.push_back(0);
}

void utf16_to_utf8(const char16_t *text, DynamicString &out)
{
	out = "";
	for (const char16_t *p = text; p && *p; ++p) {
		uint32_t cp = *p;
		// Reading p[1] stays inside the text, since at worst it is the terminator.
		if (is_high_surrogate(cp) && is_low_surrogate(p[1])) {
			cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
			++p;
		} else if (is_high_surrogate(cp) || is_low_surrogate(cp)) {
			// Half a pair stands for no character.
			cp = REPLACEMENT;
		}
		append_utf8(cp, out);
	}
}
#endif

void host_text_to_utf8(const TessaryChar *text, DynamicString &out)
{
	if (!text) {
		out = "";
		return;
	}
#if TESSARY_TEXT_8BIT
	out = text;
#else
	utf16_to_utf8(text, out);
#endif
}

} // namespace gorvane
