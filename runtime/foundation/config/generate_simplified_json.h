#pragma once

// SJSON writer: the byte layout of the scene file.
// The document is the root object's members without braces: per non-NIL member "\n" key " = " value,
// then a final "\n". Keys stand bare when made only of [A-Za-z0-9_]; only '"' and '\' are escaped;
// numbers are "%.17g"; members come in the slot order of the object's hash map.

namespace gorvane {

class DynamicConfigValue;
class StringStream;

// State passed between the writer's steps.
struct generate_simplified_json_internal
{
	bool multiline_arrays;
};

// Appends the SJSON text of root to out (nothing removed, no terminator added).
void generate_simplified_json(const DynamicConfigValue &root, StringStream &out, bool multiline_arrays);

} // namespace gorvane
