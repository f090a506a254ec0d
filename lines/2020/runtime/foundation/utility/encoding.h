#pragma once

// UTF-8 and UTF-16 conversions. The file system of this system hands UTF-8 paths to the operating
// system as they are; these helpers serve texts that must cross to 16-bit units.
//  - Characters above U+FFFF become surrogate pairs (and pairs decode back), so no text is
//    changed on the way.
//  - A sequence cut short by the terminator counts up to the terminator and is an assertion when
//    decoded; nothing is read past the terminator.
//  - Invalid UTF-8 is a failed assertion: "String is not utf-8 encoded `%s`".

#include <cstdint>

#include "foundation/collection/array.h"

namespace gorvane {
namespace encoding {

// 1 for a byte below 0x80, 2 for 110xxxxx, 3 for 1110xxxx, 4 for 11110xxx; any other lead byte
// asserts "Length on part of utf-8 character" and counts as 1.
uint32_t utf8_codepoint_bytes(unsigned char lead);
// Decodes one code point at *text and advances past it.
uint32_t utf8_decode(const char *&text);
// Converts a UTF-8 text into zero-terminated UTF-16 in `out`.
void utf8_to_wstr(const char *text, Array<char16_t> &out);
// Converts zero-terminated UTF-16 into UTF-8 in the `size` bytes at `out` (terminator included);
// a text that would not fit asserts "unsigned(b - utf8) < size".
void wstr_to_utf8_unsafe(const char16_t *text, char *out, uint32_t size);

} // namespace encoding
} // namespace gorvane
