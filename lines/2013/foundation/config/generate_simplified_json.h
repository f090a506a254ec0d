#pragma once

// The SJSON writer: appends the text of a root OBJECT (or NIL) to a StringStream.
// The document starts with a line feed and has one root member per line ("key = value"), members in
// ascending key order, bare keys where is_bare_key holds (else quoted), nested objects "{", members
// one tab deeper, "}" at the parent's depth; arrays on one line "[ 1 2 ]" or, with multi-line arrays,
// one element a line. Floats print as "%g" with a three-digit exponent; strings escape only '"' and
// '\'. It ends with a line feed. A root of another kind is the fatal "is_object() || is_nil()".

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"

namespace gorvane {

void generate_simplified_json(const DynamicConfigValue &root, StringStream &out, bool multi_line_arrays);

} // namespace gorvane
