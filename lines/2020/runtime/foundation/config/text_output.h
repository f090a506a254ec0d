#pragma once

// Appending text to an Array<char> (no terminator), shared by the writers. Numbers are formatted
// without the process locale, so a host that changed LC_NUMERIC still gets '.' decimals.

#include <cstdint>
#include <cstring>

#include "foundation/collection/array.h"

namespace gorvane {
namespace text_output {

inline void append(Array<char> &out, const char *bytes, uint32_t n)
{
	if (n == 0)
		return;
	const uint32_t at = out.size();
	out.resize(at + n);
	std::memcpy(out.begin() + at, bytes, n);
}
inline void append(Array<char> &out, const char *text) { append(out, text, uint32_t(std::strlen(text))); }
inline void append(Array<char> &out, char c) { out.push_back(c); }
inline void append_repeated(Array<char> &out, char c, uint32_t n)
{
	const uint32_t at = out.size();
	out.resize(at + n);
	std::memset(out.begin() + at, c, n);
}

// "%i"
void append_integer(Array<char> &out, int32_t i);
// "%g" of the float widened to double (glibc's form: at least two exponent digits).
void append_float_g(Array<char> &out, float f);
// "%f" of the float widened to double.
void append_float_f(Array<char> &out, float f);

} // namespace text_output
} // namespace gorvane
