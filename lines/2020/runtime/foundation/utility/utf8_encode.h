#pragma once

// One code point as UTF-8 (RFC 3629, surrogate code points encoded like any other).

#include <cstdint>

namespace gorvane {
namespace encoding {

// Writes 1 to 4 bytes at `out` (room for 4 needed) and returns their count. A code point of
// 0x110000 or more asserts "Cannot encode character" and writes nothing (0).
uint32_t utf8_encode(uint32_t codepoint, char *out);

} // namespace encoding
} // namespace gorvane
