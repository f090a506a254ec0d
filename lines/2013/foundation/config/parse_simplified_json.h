#pragma once

// The SJSON reader (plain JSON is a subset): text -> DynamicConfigValue tree.
//
// SJSON: the root object may go without braces; keys may be bare (up to a blank, tab, line feed, "="
// or ":"); "=" or ":" between key and value; commas are whitespace; "//" and "/* */" comments;
// """long strings""" without escapes. Numbers without fraction and exponent, or whose fraction is 0
// and exponent 0, are 32-bit integers (wrapping); the others 32-bit floats.
//
// Errors leave the parse at once; the output keeps what was stored before. The message names the
// line ("Parse error '%s' at line %i:\n\n%s", at most 80 bytes of the line's text).
// - parse_simplified_json and the recording form report a parse error through the fatal assertion
//   handler (the site as line, "parse_simplified_json" as file).
// - try_parse_simplified_json logs it as a warning of system "Json Parser" and answers false; in it,
//   a misspelt literal or a missing ":" is a parse error too, not an assertion.
// Every parse keeps its own error state, so parses may run on several threads at once. Nesting
// deeper than MAX_NESTING is a parse error ("Nesting too deep"). The output needs an allocator; the
// calling thread needs a scratch pool (memory globals).

#include "foundation/config/dynamic_config_value.h"

#include <cstdint>

namespace gorvane {

constexpr uint32_t MAX_SJSON_NESTING = 1000;

// (text start, first byte of the value, byte after it, user data) -> the handle stored in the value.
typedef uint32_t (*SourceInfo)(const char *text, const char *begin, const char *end, void *user_data);

void parse_simplified_json(const char *text, uint32_t length, DynamicConfigValue &out);
bool try_parse_simplified_json(const char *text, uint32_t length, DynamicConfigValue &out);
// As above, but the error text goes into `report` (cut to report_size bytes with its terminator; ""
// when the text parsed) instead of the log: for text from a peer, whose bytes the caller escapes.
bool try_parse_simplified_json(
	const char *text, uint32_t length, DynamicConfigValue &out, char *report, uint32_t report_size);
// As the form above, for text whose cost the caller counts: everything the parse takes, its scratch
// included, comes from out's allocator, which may refuse a request (AllocationRefused). A refusal
// ends the parse as a parse error, "Message needs more memory than it may take", at the byte the
// parse had reached; out is left as it stands, half built, for the allocator to let go of in bulk
// (it may not be walked or destroyed value by value).
bool try_parse_counted_json(
	const char *text, uint32_t length, DynamicConfigValue &out, char *report, uint32_t report_size);
void parse_simplified_json_with_source(
	const char *text, uint32_t length, DynamicConfigValue &out, SourceInfo record, void *user_data);

} // namespace gorvane
