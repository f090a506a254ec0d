#pragma once

// SJSON reader: reads SJSON or JSON text into a DynamicConfigValue tree.
// Accepts bare or quoted keys, "=" or ":" between key and value, commas or none (commas are white
// space), // and /* */ comments, a document without braces, """block texts""" and a UTF-8 BOM.
// A failure ends the whole parse and comes back as the report text; the tree built so far stays in
// out. Each parse keeps its own state, so parses may run on several threads at once. Nesting deeper
// than SJSON_MAX_NESTING arrays and objects is a parse error.

#include "foundation/collection/buffer.h"

namespace gorvane {

class BudgetAllocator;
class DynamicConfigValue;

constexpr unsigned SJSON_MAX_NESTING = 1000;

// The reason of a parse stopped by its budget.
constexpr const char *SJSON_BUDGET_SPENT = "Takes more memory than its budget";

// Handle of a value: (start of the text, first byte of the value, byte after it, user data).
// Only the low 29 bits survive in the value.
typedef unsigned (*SjsonPositionCallback)(const char *text, const char *begin, const char *end, void *user);

// What the named reader returns: the source name, its text and the first error (null while none).
struct SourceInfo
{
	const char *name;
	Buffer text;
	const char *error;
};

struct SjsonLine
{
	unsigned line;
	unsigned column;
};

// Null on success, else "Parse error `<message>` at line <n>:\n\n<line text>" (from error::format,
// valid for 16 further formatted messages). An empty text returns null without touching out.
const char *parse_simplified_json(const Buffer &text, DynamicConfigValue &out);
// The same for a tree built in `budget` (out's allocator; the caller starts the budget): fails with
// SJSON_BUDGET_SPENT as soon as what the parse took passes the budget. It asks before every value,
// before every block that may be large (an array's or an object's growth, a text) and at the end,
// so the tree passes the budget by at most the small blocks of one value.
const char *parse_simplified_json(const Buffer &text, DynamicConfigValue &out, BudgetAllocator &budget);
// The same, storing callback(...) in the source info of every value read.
const char *parse_simplified_json(
	const Buffer &text, DynamicConfigValue &out, SjsonPositionCallback callback, void *user);
// Reads with sjson_source_offset positions; the result names the source and holds the error, if any.
SourceInfo parse_simplified_json(const char *name, Buffer text, DynamicConfigValue &out);

// Position callback: the value's byte offset from the start of the text.
unsigned sjson_source_offset(const char *text, const char *begin, const char *end, void *user);

// Line and column (from 1; a tab counts 4 columns, a carriage return none) of v's first byte,
// from its offset handle. A handle outside the text logs an error and gives 1:1.
SjsonLine sjson_line_of(const DynamicConfigValue &v, Buffer text);

// "Failure while parsing `<name>`: \n<name>(<line>:<column>): <message>" about v, or s's first
// error when it already has one.
const char *sjson_parse_error(SourceInfo &s, const DynamicConfigValue &v, const char *format, ...);
// As sjson_parse_error, and stores a new message as s's first error.
const char *sjson_value_error(SourceInfo &s, const DynamicConfigValue &v, const char *format, ...);
// A new message about v, not stored.
const char *sjson_value_error_message(SourceInfo &s, const DynamicConfigValue &v, const char *format, ...);

} // namespace gorvane
