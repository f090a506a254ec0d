#pragma once

// Conversions between the library's UTF-8 texts and zero-terminated 16-bit texts (UCS-2: one unit is
// one character; surrogate pairs are never combined, code points above 0xFFFF keep their low 16 bits).
//
// Malformed UTF-8 and code points of 0x110000 or more are assertions, not recoverable errors.
// Should the error mode let an assertion return, the helpers still never read past a terminator nor
// write past the buffer size they were given: a malformed byte then decodes as U+FFFD.
//
// A count of tokens is the number of characters of a text plus one for its terminator.

#include <cstdint>

namespace gorvane {

class Allocator;
template <class T> class Array;

namespace encoding {

// Length (1 to 4) of the sequence that starts with this lead byte; asserts on a continuation byte or
// 11111xxx and counts it as 1.
unsigned utf8_codepoint_bytes(const char *lead);

// Decodes the sequence at p into `codepoint`; returns the byte after it. Asserts on a malformed
// sequence. Overlong forms, surrogates and code points above 0x10FFFF decode without complaint.
const char *utf8_decode(const char *p, uint32_t &codepoint);

// Characters of the text + 1. A sequence cut short by the terminator counts as one character.
uint32_t utf8_token_count(const char *text);

// Converts into `ucs2`, which holds `tokens` units; tokens must be at least utf8_token_count(text).
void utf8_to_ucs2(const char *text, char16_t *ucs2, uint32_t tokens);

// A new 16-bit text (alignment 4) from `a`; the caller frees it through `a`.
char16_t *utf8_to_wstr(const char *text, Allocator &a);

// Writes the UTF-8 form of `codepoint` at out; returns the byte after it. A negative code point
// writes its low byte; 0x110000 and above assert and write nothing.
char *utf8_encode(int32_t codepoint, char *out);

// Bytes of the text's UTF-8 form, terminator included.
uint32_t wstr_utf8_size(const char16_t *text);

// Converts into `utf8`, which holds `size` bytes (at least wstr_utf8_size(text)); returns the
// address of the terminator written.
char *wstr_to_utf8_unsafe(const char16_t *text, char *utf8, uint32_t size);

// Replaces the contents of `out` (the array of a DynamicString) with the text's UTF-8 form and its
// terminator.
void wstr_to_utf8(const char16_t *text, Array<char> &out);

} // namespace encoding
} // namespace gorvane
