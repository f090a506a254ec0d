#pragma once

// Reads simplified JSON (SJSON) or JSON into a DynamicConfigValue.
//  - The root may be an object in braces (what follows its closing brace is not read) or the
//    members of an object without braces. An empty text, or only whitespace and comments, leaves
//    the value as it was.
//  - Commas are whitespace; "//" and "/* */" comments; keys bare or quoted, then '=' or ':';
//    texts quoted (JSON escapes, \u with exactly four hex digits) or triple-quoted (verbatim).
//  - Numbers: an integer part that wraps in 32 bits, a fraction and an exponent; a number whose
//    fraction and exponent are both zero is an INTEGER, any other a FLOAT.
//  - Objects and arrays nest at most MAX_DEPTH deep ("Nesting too deep").
// Result: null on success, else "Parse error '<message>' at line <n>:\n\n<that line, at most 80
// bytes>", valid on the calling thread until its next failing parse. A failed parse leaves the
// value as far as it was filled. Parses on different threads never share state.
// The parser's scratch comes from the thread's temporary pool, or from `scratch` when given. An
// exception that an allocator throws passes through, the value left as far as it was filled
// (every container in it whole).

#include <cstdint>

#include "foundation/config/dynamic_config_value.h"

namespace gorvane {

struct SimplifiedJsonText
{
	const char *text;
	uint32_t size;
};

namespace simplified_json {
constexpr uint32_t MAX_DEPTH = 256;
}

const char *parse_simplified_json(SimplifiedJsonText text, DynamicConfigValue &value);
const char *parse_simplified_json(SimplifiedJsonText text, DynamicConfigValue &value, Allocator &scratch);

} // namespace gorvane
