#include "foundation/config/text_output.h"

#include <charconv>

namespace gorvane {
namespace text_output {

void append_integer(Array<char> &out, int32_t i)
{
	char buffer[16];
	const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), i);
	append(out, buffer, uint32_t(r.ptr - buffer));
}

void append_float_g(Array<char> &out, float f)
{
	char buffer[32];
	const std::to_chars_result r =
		std::to_chars(buffer, buffer + sizeof(buffer), double(f), std::chars_format::general, 6);
	append(out, buffer, uint32_t(r.ptr - buffer));
}

void append_float_f(Array<char> &out, float f)
{
	// Large enough for every float with six decimals (FLT_MAX has 39 integer digits), so no
	// number is cut into a different one.
	char buffer[64];
	const std::to_chars_result r =
		std::to_chars(buffer, buffer + sizeof(buffer), double(f), std::chars_format::fixed, 6);
	append(out, buffer, uint32_t(r.ptr - buffer));
}

} // namespace text_output
} // namespace gorvane
