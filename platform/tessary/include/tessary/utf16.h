#pragma once

// UTF-8 and UTF-16 texts of the stand-in (host text of the UTF-16 host versions, window texts).
// Surrogate pairs stand for code points above U+FFFF.

#include <string>

namespace tessary_standin {

std::u16string utf8_to_utf16(const std::string &utf8);
// Null reads as empty.
std::string utf16_to_utf8(const char16_t *utf16);

} // namespace tessary_standin
