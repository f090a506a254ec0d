/*
 * Picks the byte count from the code point's range, so each value gets its shortest form; no
 * terminator is written.
 */
#include "foundation/utility/utf8_encode.h"

#include "foundation/error/error.h"

namespace gorvane {
namespace encoding {

uint32_t utf8_encode(uint32_t c, char *out)
{
	if (c < 0x80) {
		out[0] = char(c);
		return 1;
	}
	if (c < 0x800) {
		out[0] = char(0xC0 | c >> 6);
		out[1] = char(0x80 | (c & 0x3F));
		return 2;
	}
	if (c < 0x10000) {
		// The shift binds tighter than the or: 0x20AC gives 0xE0 | 2 = 0xE2, then 0x82 and 0xAC.
		out[0] = char(0xE0 | c >> 12);
		out[1] = char(0x80 | ((c >> 6) & 0x3F));
		out[2] = char(0x80 | (c & 0x3F));
		return 3;
	}
	if (c < 0x110000) {
		out[0] = char(0xF0 | c >> 18);
		out[1] = char(0x80 | ((c >> 12) & 0x3F));
		out[2] = char(0x80 | ((c >> 6) & 0x3F));
		out[3] = char(0x80 | (c & 0x3F));
		return 4;
	}
	error::report_assert(__LINE__, "gorvane::encoding::utf8_encode", "runtime/foundation/utility/encoding",
		nullptr, "Cannot encode character");
	return 0;
}

} // namespace encoding
} // namespace gorvane
