#pragma once

// Small appenders shared by the SJSON and JSON writers.

#include "foundation/collection/string_stream.h"
#include "foundation/config/number_text.h"

namespace gorvane {
namespace text_output {

// Appends the n bytes of a literal in one piece.
template <unsigned N> void literal(StringStream &out, const char (&text)[N]) { out.push(text, N - 1); }

inline void indent(StringStream &out, unsigned depth)
{
	static const char TABS[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
	for (; depth > sizeof TABS - 1; depth -= sizeof TABS - 1)
		out.push(TABS, sizeof TABS - 1);
	out.push(TABS, depth);
}

// A line break and the indentation of depth, in one piece.
inline void new_line(StringStream &out, unsigned depth)
{
	static const char LINE[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
	if (depth < sizeof LINE - 1) {
		out.push(LINE, depth + 1);
		return;
	}
	out << '\n';
	indent(out, depth);
}

inline void number(StringStream &out, double v)
{
	char buf[NUMBER_TEXT_SIZE];
	unsigned n = number_text(v, buf);
	out.push(buf, n);
}

} // namespace text_output
} // namespace gorvane
