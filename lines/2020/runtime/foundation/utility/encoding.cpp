/*
 * Converts zero-terminated text between UTF-8 and UTF-16 units. utf8_to_wstr() walks its text
 * twice: the first pass sizes the array with utf8_codepoint_bytes(), the second decodes with
 * utf8_decode() and appends. Both passes must agree on the units a sequence takes, since
 * append_unit() asserts against the size the first one found. wstr_to_utf8_unsafe() has no sizing
 * pass and checks each byte against the caller's buffer instead.
 */
#include "foundation/utility/encoding.h"

#include "foundation/error/assert.h"

namespace gorvane {
namespace encoding {

namespace {

constexpr const char *NOT_UTF8 = "String is not utf-8 encoded `%s`";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

void append_unit(Array<char16_t> &out, uint32_t &written, uint32_t tokens, char16_t unit)
{
	// The last slot is kept for the terminator: with tokens 4, units go to 0, 1 and 2, and a
	// fourth unit asserts.
	GV_ASSERT_TEXT(written + 1 < tokens, __func__, "unsigned(b - ucs2) < tokens", "Assertion failed");
	out[written++] = unit;
}

} // namespace

uint32_t utf8_codepoint_bytes(unsigned char lead)
{
	if (lead < 0x80)
		return 1;
	if ((lead & 0xE0) == 0xC0)
		return 2;
	if ((lead & 0xF0) == 0xE0)
		return 3;
	if ((lead & 0xF8) == 0xF0)
		return 4;
	GV_FAIL(__func__, "Length on part of utf-8 character");
	return 1;
}

uint32_t utf8_decode(const char *&text)
{
	const unsigned char *d = reinterpret_cast<const unsigned char *>(text);
	const unsigned char lead = d[0];
	uint32_t code = 0;
	uint32_t count = 1;
	if (lead < 0x80) {
		code = lead;
	} else if ((lead & 0xE0) == 0xC0) {
		GV_ASSERT_TEXT(continuation(d[1]), __func__, "(d&0xC0)==0x80", NOT_UTF8, text);
		// 0xC3 0xA9 gives (3 << 6) | 0x29, which is 0xE9.
		code = (uint32_t(lead & 0x1F) << 6) | (d[1] & 0x3F);
		count = 2;
	} else if ((lead & 0xF0) == 0xE0) {
		// && stops at a terminator, so nothing past it is read.
		GV_ASSERT_TEXT(continuation(d[1]) && continuation(d[2]), __func__,
			"((d[0]&0xC0)==0x80) && ((d[1]&0xC0)==0x80)", NOT_UTF8, text);
		code = (uint32_t(lead & 0x0F) << 12) | (uint32_t(d[1] & 0x3F) << 6) | (d[2] & 0x3F);
		count = 3;
	} else if ((lead & 0xF8) == 0xF0) {
		GV_ASSERT_TEXT(continuation(d[1]) && continuation(d[2]) && continuation(d[3]), __func__,
			"((d[0]&0xc0)==0x80) && ((d[1]&0xc0)==0x80) && ((d[2]&0xc0)==0x80)", NOT_UTF8, text);
		code = (uint32_t(lead & 0x07) << 18) | (uint32_t(d[1] & 0x3F) << 12) | (uint32_t(d[2] & 0x3F) << 6) |
			(d[3] & 0x3F);
		count = 4;
	} else {
		GV_ASSERT_TEXT(false, __func__, "false", NOT_UTF8, text);
	}
	text += count;
	return code;
}

void utf8_to_wstr(const char *text, Array<char16_t> &out)
{
	// Units needed: one per code point, two above U+FFFF. A sequence cut by the terminator stops
	// the count there.
	uint32_t units = 0;
	for (const char *p = text; *p;) {
		const uint32_t bytes = utf8_codepoint_bytes(static_cast<unsigned char>(*p));
		units += bytes == 4 ? 2 : 1;
		for (uint32_t i = 0; i < bytes && *p; ++i)
			++p;
	}
	const uint32_t tokens = units + 1;
	out.resize(tokens);
	uint32_t written = 0;
	for (const char *p = text; *p;) {
		const uint32_t code = utf8_decode(p);
		if (code > 0xFFFF) {
			// 0x1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower
			// ten, 0x200, give 0xDE00.
			append_unit(out, written, tokens, char16_t(0xD800 + ((code - 0x10000) >> 10)));
			append_unit(out, written, tokens, char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
		} else {
			append_unit(out, written, tokens, char16_t(code));
		}
	}
	out[written] = 0;
}

void wstr_to_utf8_unsafe(const char16_t *text, char *out, uint32_t size)
{
	uint32_t b = 0;
	auto put = [&](uint32_t byte) {
		GV_ASSERT_TEXT(b + 1 < size, "wstr_to_utf8_unsafe", "unsigned(b - utf8) < size", "Assertion failed");
		out[b++] = char(byte);
	};
	for (const char16_t *p = text; *p; ++p) {
		uint32_t code = *p;
		// Reading p[1] stays inside the text because *p is not zero; at the end it is the
		// terminator, which fails the test. A surrogate without its partner is then encoded alone
		// in three bytes.
		if (code >= 0xD800 && code < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
			code = 0x10000 + ((code - 0xD800) << 10) + (p[1] - 0xDC00);
			++p;
		}
		if (code < 0x80) {
			put(code);
		} else if (code < 0x800) {
			put(0xC0 | (code >> 6));
			put(0x80 | (code & 0x3F));
		} else if (code < 0x10000) {
			put(0xE0 | (code >> 12));
			put(0x80 | ((code >> 6) & 0x3F));
			put(0x80 | (code & 0x3F));
		} else {
			put(0xF0 | (code >> 18));
			put(0x80 | ((code >> 12) & 0x3F));
			put(0x80 | ((code >> 6) & 0x3F));
			put(0x80 | (code & 0x3F));
		}
	}
	// put() already leaves room for the terminator; this check matters for an empty text, where
	// size 0 must assert.
	GV_ASSERT_TEXT(b < size, "wstr_to_utf8_unsafe", "unsigned(b - utf8) < size", "Assertion failed");
	out[b] = 0;
}

} // namespace encoding
} // namespace gorvane
