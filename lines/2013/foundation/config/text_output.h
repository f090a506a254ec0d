#pragma once

// Appenders the two writers share, into a StringStream (growing as Vector does).
//   append_tabs: n tab characters (nothing below 1).
//   append_integer / append_float: the "%i" and this line's "%g" texts (number_text.h).
//   is_bare_key: every byte is A-Z, a-z, 0-9 or "_" (true for the empty key).
//   append_quoted: a quote, the bytes with a backslash before each quote and backslash (nothing else
//   escaped), a quote.

#include "foundation/collection/string_stream.h"

#include <cstdint>

namespace gorvane {
namespace text_output {

void append_tabs(StringStream &out, int32_t n);
void append_integer(StringStream &out, int32_t value);
void append_float(StringStream &out, float value);
bool is_bare_key(const char *key);
void append_quoted(StringStream &out, const char *text);
void append_quoted(StringStream &out, const char *bytes, uint32_t n);

} // namespace text_output
} // namespace gorvane
