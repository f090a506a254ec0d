/*
 * Converts between UTF-8 bytes, code points and 16-bit units, one character at a time. The two
 * text converters walk a zero-terminated input through utf8_decode or utf8_encode and check the
 * output before each write; utf8_token_count and ucs2_utf8_size give the sizes to pass them,
 * terminator included. Malformed input is reported and replaced with '?', so a walk can go on
 * after it.
 */
#include "foundation/utility/encoding.h"

#include "foundation/error/assert.h"
#include "foundation/error/error.h"

namespace gorvane {
namespace encoding {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

uint32_t encoded_size(uint32_t c)
{
	if (c < 0x80)
		return 1;
	if (c < 0x800)
		return 2;
	return c < 0x10000 ? 3 : 4;
}

// `text` starts at the failing sequence, so the report shows the input from there on.
void not_utf8(const char *condition, const char *text)
{
	error::report_assert(
		__LINE__, __FILE__, "Assertion failed: %s\n\nArchive not utf-8 encoded %s", condition, text);
}

// The buffer checks are made before each write, for the whole sequence to come; they report under
// the condition that names the buffer.
bool fits(bool ok, const char *condition)
{
	if (!ok)
		error::report_assert(__LINE__, __FILE__, "Assertion failed: %s\n\n", condition);
	return ok;
}

} // namespace

char *utf8_encode(uint32_t c, char *out)
{
	if (c >= 0x110000) {
		GV_ASSERT_MESSAGE(false, "Cannot encode character");
		return out;
	}
	unsigned char *b = reinterpret_cast<unsigned char *>(out);
	switch (encoded_size(c)) {
	case 1: b[0] = static_cast<unsigned char>(c); return out + 1;
	case 2:
		b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
		b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
		return out + 2;
	case 3:
		// 0x20AC becomes E2 82 AC: the top 4 bits go into the lead byte, then two groups of 6.
		b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
		b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
		b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
		return out + 3;
	default:
		b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
		b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
		b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
		b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
		return out + 4;
	}
}

const char *utf8_decode(const char *in, uint32_t &code_point)
{
	// Unsigned, because a plain char may be signed and a byte of 0x80 or more would then pass the
	// one-byte test.
	const unsigned char lead = static_cast<unsigned char>(in[0]);
	const char *d = in + 1;
	if (lead < 0x80) {
		code_point = lead;
		return in + 1;
	}
	// Each continuation test stops at a bad byte, so a terminator is never read past.
	if ((lead & 0xE0) == 0xC0) {
		if (!continuation(d[0])) {
			not_utf8("(d&0xC0)==0x80", in);
			code_point = '?';
			return in + 1;
		}
		code_point = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(d[0]) & 0x3Fu);
		return in + 2;
	}
	if ((lead & 0xF0) == 0xE0) {
		if (!(continuation(d[0]) && continuation(d[1]))) {
			not_utf8("((d[0]&0xC0)==0x80) && ((d[1]&0xC0)==0x80)", in);
			// Only the lead is skipped, so the byte after it is decoded afresh: E2 82 41 gives
			// '?', '?' and 'A'.
			code_point = '?';
			return in + 1;
		}
		code_point = (lead & 0x0Fu) << 12 | (static_cast<unsigned char>(d[0]) & 0x3Fu) << 6 |
			(static_cast<unsigned char>(d[1]) & 0x3Fu);
		return in + 3;
	}
	if ((lead & 0xF8) == 0xF0) {
		if (!(continuation(d[0]) && continuation(d[1]) && continuation(d[2]))) {
			not_utf8("((d[0]&0xc0)==0x80) && ((d[1]&0xc0)==0x80) && ((d[2]&0xc0)==0x80)", in);
			code_point = '?';
			return in + 1;
		}
		// Leads up to F7 are taken, so the value can reach 0x1FFFFF, beyond what utf8_encode
		// accepts.
		code_point = (lead & 0x07u) << 18 | (static_cast<unsigned char>(d[0]) & 0x3Fu) << 12 |
			(static_cast<unsigned char>(d[1]) & 0x3Fu) << 6 | (static_cast<unsigned char>(d[2]) & 0x3Fu);
		return in + 4;
	}
	not_utf8("false", in);
	code_point = '?';
	return in + 1;
}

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
	// Reached for a continuation byte or for F8 and above; the 1 lets a caller that steps by the
	// result still advance.
	GV_ASSERT_MESSAGE(false, "Length on part of utf-8 character");
	return 1;
}

uint32_t utf8_token_count(const char *text)
{
	uint32_t count = 1;
	// The zero must be tested before decoding, since utf8_decode takes it as a character and steps
	// past it.
	for (const char *p = text; *p;) {
		uint32_t c;
		p = utf8_decode(p, c);
		++count;
	}
	return count;
}

void utf8_to_ucs2(const char *text, char16_t *ucs2, uint32_t tokens)
{
	char16_t *b = ucs2;
	for (const char *p = text; *p;) {
		uint32_t c;
		p = utf8_decode(p, c);
		if (!fits(unsigned(b - ucs2) < tokens, "unsigned(b - ucs2) < tokens"))
			return;
		*b++ = static_cast<char16_t>(c);
	}
	// The terminator needs a token too, so a buffer of utf8_token_count units is filled exactly.
	if (fits(unsigned(b - ucs2) < tokens, "unsigned(b - ucs2) < tokens"))
		*b = 0;
}

uint32_t ucs2_utf8_size(const char16_t *text)
{
	uint32_t size = 1;
	for (const char16_t *p = text; *p; ++p)
		size += encoded_size(*p);
	return size;
}

void ucs2_to_utf8(const char16_t *text, char *utf8, uint32_t size)
{
	char *b = utf8;
	for (const char16_t *p = text; *p; ++p) {
		// The last byte of the sequence must fit: with two bytes written and three to come, 2 + 3
		// - 1 = 4 must be below size.
		if (!fits(unsigned(b - utf8) + encoded_size(*p) - 1 < size, "unsigned(b - utf8) < size"))
			return;
		b = utf8_encode(*p, b);
	}
	if (fits(unsigned(b - utf8) < size, "unsigned(b - utf8) < size"))
		*b = 0;
}

} // namespace encoding
} // namespace gorvane
