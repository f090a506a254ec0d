#pragma once

// Small appenders shared by the SJSON and JSON writers.

#include "foundation/collection/string_stream.h"
#include "foundation/config/number_text.h"

namespace gorvane {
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

} // namespace text_output
} // namespace gorvane
