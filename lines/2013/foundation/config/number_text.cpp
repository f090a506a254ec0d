#include "foundation/config/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace gorvane {
namespace number_text {

namespace {

constexpr int PRECISION = 6;

// Ends the text at `end` with its zero; its length.
uint32_t terminate(char *buffer, char *end)
{
	*end = 0;
	return uint32_t(end - buffer);
}

} // namespace

uint32_t format_i(int32_t value, char *buffer)
{
	return terminate(buffer, std::to_chars(buffer, buffer + NUMBER_TEXT_SIZE - 1, value).ptr);
}

uint32_t format_g(double value, char *buffer)
{
	if (!std::isfinite(value))
		return uint32_t(std::snprintf(buffer, NUMBER_TEXT_SIZE, "%g", value));
	// to_chars in general form with a precision is "%.6g" of the C locale, whose exponent has at
	// least two digits; this line's has at least three.
	char *end =
		std::to_chars(buffer, buffer + NUMBER_TEXT_SIZE - 2, value, std::chars_format::general, PRECISION)
			.ptr;
	if (end - buffer >= 4 && end[-4] == 'e') {
		end[0] = end[-1];
		end[-1] = end[-2];
		end[-2] = '0';
		++end;
	}
	return terminate(buffer, end);
}

uint32_t format_f(float value, char *buffer)
{
	// to_chars in fixed form with a precision is "%.6f"; a float has at most 39 integer digits, so
	// its text always fits.
	return terminate(buffer,
		std::to_chars(
			buffer, buffer + NUMBER_TEXT_SIZE - 1, double(value), std::chars_format::fixed, PRECISION)
			.ptr);
}

} // namespace number_text
} // namespace gorvane
