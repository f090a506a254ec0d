#pragma once

// Text from a peer on its way to other peers and to the terminal. RFC 6455 closes a connection on
// a text frame that is not UTF-8 (1007), and a terminal obeys control bytes; so text a peer wrote
// is checked, and repaired or escaped, before it goes out.
//
// Valid UTF-8 here is RFC 3629's: no overlong forms, no surrogates (U+D800-U+DFFF), nothing above
// U+10FFFF, no sequence cut short.

#include <cstdint>

namespace gorvane {

class StringStream;

namespace utf8_text {

// Bytes at the start of the text that form valid UTF-8 (n when all of it does).
uint32_t valid_prefix(const char *text, uint32_t n);
inline bool is_valid(const char *text, uint32_t n) { return valid_prefix(text, n) == n; }

// Appends the text with every byte that starts no valid sequence replaced by U+FFFD.
void append_repaired(StringStream &out, const char *text, uint32_t n);

// Appends the text fit for a terminal and a log: control bytes (C0 but line feed and tab, DEL, and
// the C1 controls U+0080-U+009F) as \xHH or \u00HH, a backslash doubled, and bytes of no valid
// sequence as \xHH. Printable UTF-8, line feeds and tabs stay as they are.
void append_escaped(StringStream &out, const char *text, uint32_t n);

} // namespace utf8_text
} // namespace gorvane
