#pragma once

// Host text in the build's width: literals, and conversion to the UTF-8 the scene tree holds.
// The 8-bit builds (host versions up to 2012) take host text as it is.

#include "tessary/tessary_sdk.h"

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"

#if TESSARY_TEXT_8BIT
#define KV_TEXT(s) s
#else
#define KV_TEXT(s) u##s
#endif

namespace gorvane {

// Replaces `out` with the UTF-8 form of a host text (null reads as empty). UTF-16 surrogate pairs
// become one 4-byte sequence; half a pair becomes U+FFFD.
void host_text_to_utf8(const TessaryChar *text, DynamicString &out);

#if !TESSARY_TEXT_8BIT
// Replaces `out` with the UTF-16 form of a UTF-8 text and its terminator; code points above U+FFFF
// become surrogate pairs, malformed bytes U+FFFD.
void utf8_to_utf16(const char *text, Array<char16_t> &out);
#endif

} // namespace gorvane
