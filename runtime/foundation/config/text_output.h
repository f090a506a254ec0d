#pragma once

// Small appenders shared by the SJSON and JSON writers and the scene text writer. `Out` is a
// StringStream or any output with push(bytes, n) and << char.

#include "foundation/collection/string_stream.h"
#include "foundation/config/number_text.h"
#include "foundation/config/text_scan.h"

#include <cstddef>

namespace gorvane {
namespace text_output {

// Appends the n bytes of a literal in one piece.
template <unsigned N> void literal(StringStream &out, const char (&text)[N]) { out.push(text, N - 1); }

template <class Out> void indent(Out &out, unsigned depth)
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

// Quoted bytes: only '"' and '\\' take a backslash; runs without them go in one push.
template <class Out> void quoted(Out &out, const char *p, size_t n)
{
	out << '"';
	const char *end = p + n;
	for (;;) {
		const char *special = text_scan::find_quote_or_backslash(p, end);
		out.push(p, unsigned(special - p));
		if (special == end)
			break;
		out << '\\' << *special;
		p = special + 1;
	}
	out << '"';
}

// Whether a key may stand bare: made only of letters, digits and '_'.
inline bool is_bare_key(const char *s, size_t n)
{
	for (size_t i = 0; i < n; ++i) {
		const unsigned char c = static_cast<unsigned char>(s[i]);
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
			return false;
	}
	return true;
}

inline void number(StringStream &out, double v)
{
	char buf[NUMBER_TEXT_SIZE];
	unsigned n = number_text(v, buf);
	out.push(buf, n);
}

} // namespace text_output
} // namespace gorvane
