#pragma once

// The SJSON writer: appends the text of a root OBJECT (or NIL) to a StringStream.
// The document starts with a line feed and has one root member per line ("key = value"), members in
// ascending key order, bare keys where is_bare_key holds (else quoted), nested objects "{", members
// one tab deeper, "}" at the parent's depth; arrays on one line "[ 1 2 ]" or, with multi-line arrays,
// one element a line. Floats print as "%g" with a three-digit exponent; strings escape only '"' and
// '\'. It ends with a line feed. A root of another kind is the fatal "is_object() || is_nil()".

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"

#include <cstdint>

namespace gorvane {

class OutputBuffer;

void generate_simplified_json(const DynamicConfigValue &root, StringStream &out, bool multi_line_arrays);

// The same text written into `out` in blocks of about SJSON_BLOCK_SIZE bytes (a block is handed on
// after the member or element that fills it), so the whole text is never held in memory; the block
// comes from `allocator`. The caller flushes `out` and checks out.failed().
constexpr uint32_t SJSON_BLOCK_SIZE = 64 * 1024;
void generate_simplified_json(
	const DynamicConfigValue &root, OutputBuffer &out, bool multi_line_arrays, Allocator &allocator);

} // namespace gorvane
