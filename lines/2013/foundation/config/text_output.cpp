/*
 * Appends numbers, keys and quoted strings to a StringStream; numbers are formatted into a stack
 * buffer by number_text, which returns the length to push.
 */
#include "foundation/config/text_output.h"

#include "foundation/config/number_text.h"

#include <cstring>

namespace gorvane {
namespace text_output {

void append_tabs(StringStream &out, int32_t n)
{
	for (int32_t i = 0; i < n; ++i)
		out.push_back('\t');
}

void append_integer(StringStream &out, int32_t value)
{
	char buffer[number_text::NUMBER_TEXT_SIZE];
	out.push(buffer, number_text::format_i(value, buffer));
}

void append_float(StringStream &out, float value)
{
	char buffer[number_text::NUMBER_TEXT_SIZE];
	out.push(buffer, number_text::format_g(double(value), buffer));
}

bool is_bare_key(const char *key)
{
	for (const char *p = key; *p; ++p) {
		const char c = *p;
		const bool bare =
			(c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
		if (!bare)
			return false;
	}
	return true;
}

void append_quoted(StringStream &out, const char *bytes, uint32_t n)
{
	out.push_back('"');
	// Start of the bytes not yet copied. At a quote or backslash the run restarts on that byte
	// itself, so it goes out after its backslash with the next run: a"b is pushed as a, a
	// backslash, then "b.
	uint32_t run = 0;
	for (uint32_t i = 0; i < n; ++i) {
		if (bytes[i] == '"' || bytes[i] == '\\') {
			out.push(bytes + run, i - run);
			out.push_back('\\');
			run = i;
		}
	}
	out.push(bytes + run, n - run);
	out.push_back('"');
}

void append_quoted(StringStream &out, const char *text)
{
	append_quoted(out, text, uint32_t(std::strlen(text)));
}

} // namespace text_output
} // namespace gorvane
