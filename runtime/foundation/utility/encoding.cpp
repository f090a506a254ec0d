#include "foundation/utility/encoding.h"

#include "foundation/collection/array.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"

namespace gorvane {
namespace encoding {

namespace {

// What a malformed byte decodes as when a failed assertion returns.
const uint32_t REPLACEMENT = 0xFFFD;

inline unsigned byte(const char *p) { return static_cast<unsigned char>(*p); }

inline bool is_continuation(unsigned b) { return (b & 0xC0) == 0x80; }

// Each decoder checks its continuation bytes in order; && stops at the first bad one, so a
// terminator inside the sequence is never read past.
const char *decode_2(const char *p, uint32_t &cp)
{
	const unsigned d = byte(p + 1);
	// The condition's text is the report's text: kept as written.
	// clang-format off
	GV_ASSERT_MESSAGE((d&0xC0)==0x80, "Archive not utf-8 encoded `%s`", p);
	// clang-format on
	if (!is_continuation(d)) {
		cp = REPLACEMENT;
		return p + 1;
	}
	cp = (byte(p) & 0x1F) * 64 + (d & 0x3F);
	return p + 2;
}

const char *decode_3(const char *p, uint32_t &cp)
{
	const unsigned char *d = reinterpret_cast<const unsigned char *>(p + 1);
	// The condition's text is the report's text: kept as written.
	// clang-format off
	GV_ASSERT_MESSAGE(((d[0]&0xC0)==0x80) && ((d[1]&0xC0)==0x80), "Archive not utf-8 encoded `%s`", p);
	// clang-format on
	if (!is_continuation(d[0]) || !is_continuation(d[1])) {
		cp = REPLACEMENT;
		return p + 1;
	}
	cp = (byte(p) & 0x0F) * 4096 + (d[0] & 0x3F) * 64 + (d[1] & 0x3F);
	return p + 3;
}

const char *decode_4(const char *p, uint32_t &cp)
{
	const unsigned char *d = reinterpret_cast<const unsigned char *>(p + 1);
	// The condition's text is the report's text: kept as written.
	// clang-format off
	GV_ASSERT_MESSAGE(((d[0]&0xc0)==0x80) && ((d[1]&0xc0)==0x80) && ((d[2]&0xc0)==0x80), "Archive not utf-8 encoded `%s`", p);
	// clang-format on
	if (!is_continuation(d[0]) || !is_continuation(d[1]) || !is_continuation(d[2])) {
		cp = REPLACEMENT;
		return p + 1;
	}
	cp = (byte(p) & 0x07) * 262144 + (d[0] & 0x3F) * 4096 + (d[1] & 0x3F) * 64 + (d[2] & 0x3F);
	return p + 4;
}

unsigned encoded_size(uint32_t unit)
{
	if (unit < 0x80)
		return 1;
	if (unit < 0x800)
		return 2;
	return 3;
}

} // namespace

unsigned utf8_codepoint_bytes(const char *lead)
{
	const unsigned b = byte(lead);
	if (b < 0x80)
		return 1;
	if ((b & 0xE0) == 0xC0)
		return 2;
	if ((b & 0xF0) == 0xE0)
		return 3;
	if ((b & 0xF8) == 0xF0)
		return 4;
	GV_ERROR("Length on part of utf-8 character");
	return 1;
}

const char *utf8_decode(const char *p, uint32_t &codepoint)
{
	const unsigned b = byte(p);
	if (b < 0x80) {
		codepoint = b;
		return p + 1;
	}
	if ((b & 0xE0) == 0xC0)
		return decode_2(p, codepoint);
	if ((b & 0xF0) == 0xE0)
		return decode_3(p, codepoint);
	if ((b & 0xF8) == 0xF0)
		return decode_4(p, codepoint);
	GV_ERROR("Archive not utf-8 encoded `%s`", p);
	codepoint = REPLACEMENT;
	return p;
}

uint32_t utf8_token_count(const char *text)
{
	uint32_t count = 0;
	const char *p = text;
	while (*p) {
		const unsigned n = utf8_codepoint_bytes(p);
		// Step over the sequence, but never over the terminator.
		unsigned i = 1;
		while (i < n && p[i])
			++i;
		p += i;
		++count;
	}
	return count + 1;
}

void utf8_to_ucs2(const char *text, char16_t *ucs2, uint32_t tokens)
{
	// The terminator's place: no character may be written there or beyond.
	const char16_t *last = tokens > 0 ? ucs2 + tokens - 1 : ucs2;
	char16_t *b = ucs2;
	const char *p = text;
	while (*p && b < last) {
		uint32_t cp;
		const char *next = utf8_decode(p, cp);
		p = next != p ? next : p + 1;
		*b++ = static_cast<char16_t>(cp);
	}
	// Checked before the buffer could overflow: a character left over means the buffer was too small.
	if (*p || tokens == 0) {
		error::report_assert(__LINE__, __FILE__, "unsigned(b - ucs2) < tokens", "Assertion failed");
		if (tokens == 0)
			return;
	}
	*b = 0;
}

char16_t *utf8_to_wstr(const char *text, Allocator &a)
{
	const uint32_t tokens = utf8_token_count(text);
	char16_t *ucs2 = static_cast<char16_t *>(a.allocate(uint64_t(tokens) * 2, 4));
	utf8_to_ucs2(text, ucs2, tokens);
	return ucs2;
}

char *utf8_encode(int32_t cp, char *out)
{
	unsigned char *o = reinterpret_cast<unsigned char *>(out);
	if (cp < 0x80) {
		o[0] = static_cast<unsigned char>(cp);
		return out + 1;
	}
	if (cp < 0x800) {
		o[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
		o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
		return out + 2;
	}
	if (cp < 0x10000) {
		o[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
		o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
		o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
		return out + 3;
	}
	if (cp >= 0x110000) {
		GV_ERROR("Cannot encode character");
		return out;
	}
	o[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
	o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
	o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
	o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
	return out + 4;
}

uint32_t wstr_utf8_size(const char16_t *text)
{
	uint32_t size = 1;
	for (const char16_t *p = text; *p; ++p)
		size += encoded_size(*p);
	return size;
}

char *wstr_to_utf8_unsafe(const char16_t *text, char *utf8, uint32_t size)
{
	char *b = utf8;
	const char16_t *p = text;
	// A unit is written only when it leaves room for the terminator.
	while (*p && uint64_t(b - utf8) + encoded_size(*p) < size)
		b = utf8_encode(*p++, b);
	if (*p || size == 0) {
		error::report_assert(__LINE__, __FILE__, "unsigned(b - utf8) < size", "Assertion failed");
		if (size == 0)
			return utf8;
	}
	*b = 0;
	return b;
}

void wstr_to_utf8(const char16_t *text, Array<char> &out)
{
	const uint32_t size = wstr_utf8_size(text);
	out.resize(size);
	wstr_to_utf8_unsafe(text, out.begin(), size);
}

} // namespace encoding
} // namespace gorvane
