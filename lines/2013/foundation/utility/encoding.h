#pragma once

// UTF-8, code points and 16-bit text (char16_t, one unit per code point: code points above 0xFFFF
// keep their low 16 bits, there are no surrogate pairs). Overlong forms and surrogates pass.
// Malformed UTF-8 is an assertion ("Archive not utf-8 encoded %s"). Output buffers are checked before
// anything is written past them.

#include <cstdint>

namespace gorvane {
namespace encoding {

// 1 to 4 bytes; a code point of 0x110000 or more asserts "Cannot encode character" and writes nothing.
char *utf8_encode(uint32_t code_point, char *out);
const char *utf8_decode(const char *in, uint32_t &code_point);
// 1 to 4 by the lead byte; any other byte asserts "Length on part of utf-8 character" and gives 1.
uint32_t utf8_codepoint_bytes(unsigned char lead);
// Code points plus one (room for a terminator).
uint32_t utf8_token_count(const char *text);
void utf8_to_ucs2(const char *text, char16_t *out, uint32_t tokens);
// Bytes of the UTF-8 form plus one.
uint32_t ucs2_utf8_size(const char16_t *text);
void ucs2_to_utf8(const char16_t *text, char *out, uint32_t size);

} // namespace encoding
} // namespace gorvane
