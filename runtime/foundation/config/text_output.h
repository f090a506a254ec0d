#pragma once

// Small appenders shared by the SJSON and JSON writers, and the reservation they make up front.

#include "foundation/collection/string_stream.h"
#include "foundation/config/number_text.h"

namespace gorvane {

class DynamicConfigValue;

namespace text_output {

inline void indent(StringStream &out, unsigned depth)
{
	for (unsigned i = 0; i < depth; ++i)
		out << '\t';
}

inline void number(StringStream &out, double v)
{
	char buf[NUMBER_TEXT_SIZE];
	unsigned n = number_text(v, buf);
	out.push(buf, n);
}

// Which items of a writer's layout stand on their own tab-indented line.
struct Layout
{
	bool object_lines;
	bool array_lines;
};

// Reserves room in out for the text of root, estimated from the tree without formatting it
// (numbers at their longest, texts without escapes), so that a large document is written into one
// block instead of a chain of ever larger copies. A low estimate only means later growth.
void reserve_for(StringStream &out, const DynamicConfigValue &root, Layout layout);

} // namespace text_output
} // namespace gorvane
