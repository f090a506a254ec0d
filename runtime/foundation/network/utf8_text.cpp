/*
 * Makes bytes that may not be UTF-8 fit to output, either by replacing what is malformed or by
 * spelling it out in hexadecimal.
 */
#include "foundation/network/utf8_text.h"

#include "foundation/collection/string_stream.h"
#include "utf8_text/utf8_sequence.h"

#include <cstring>

namespace gorvane {
namespace utf8_text {

namespace {

const char HEX[] = "0123456789abcdef";

uint32_t sequence_size(const unsigned char *p, uint32_t left) { return ::utf8_text::sequence_size(p, left); }

void append_hex_byte(StringStream &out, const char *prefix, unsigned char c)
{
	out << prefix << HEX[c >> 4] << HEX[c & 15];
}

} // namespace

uint32_t valid_prefix(const char *text, uint32_t n) { return ::utf8_text::valid_prefix(text, n); }

void append_repaired(StringStream &out, const char *text, uint32_t n)
{
	static const char REPLACEMENT[] = "\xEF\xBF\xBD";
	uint32_t i = 0;
	while (i < n) {
		const uint32_t good = valid_prefix(text + i, n - i);
		out.push(text + i, good);
		// Only one bad byte is skipped per replacement, so two in a row give two marks, and the
		// next valid character is kept.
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
			// Doubling a backslash keeps text that already contained \x41 apart from an escape
			// written here.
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
