#include "foundation/config/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gorvane {
namespace number_text {

namespace {

constexpr int PRECISION = 6;

// Drops trailing zeros of a fraction, and the point when nothing is left after it.
uint32_t strip_fraction_zeros(char *text, uint32_t n)
{
	if (!std::memchr(text, '.', n))
		return n;
	while (text[n - 1] == '0')
		--n;
	if (text[n - 1] == '.')
		--n;
	text[n] = 0;
	return n;
}

uint32_t write_exponent(int exponent, char *out)
{
	uint32_t n = 0;
	out[n++] = 'e';
	out[n++] = exponent < 0 ? '-' : '+';
	unsigned magnitude = unsigned(exponent < 0 ? -exponent : exponent);
	char digits[8];
	int count = 0;
	do {
		digits[count++] = char('0' + magnitude % 10);
		magnitude /= 10;
	} while (magnitude);
	while (count < 3)
		digits[count++] = '0';
	while (count)
		out[n++] = digits[--count];
	out[n] = 0;
	return n;
}

} // namespace

uint32_t format_i(int32_t value, char *buffer)
{
	return uint32_t(std::snprintf(buffer, NUMBER_TEXT_SIZE, "%i", value));
}

uint32_t format_g(double value, char *buffer)
{
	if (!std::isfinite(value))
		return uint32_t(std::snprintf(buffer, NUMBER_TEXT_SIZE, "%g", value));
	// The rounded decimal exponent decides the form, as the C standard's %g does; the digits come
	// from %e, whose exponent is read whatever its width.
	char scientific[NUMBER_TEXT_SIZE];
	std::snprintf(scientific, sizeof scientific, "%.*e", PRECISION - 1, value);
	char *e = std::strchr(scientific, 'e');
	const int exponent = std::atoi(e + 1);
	if (exponent < -4 || exponent >= PRECISION) {
		uint32_t n = strip_fraction_zeros(scientific, uint32_t(e - scientific));
		std::memcpy(buffer, scientific, n);
		return n + write_exponent(exponent, buffer + n);
	}
	const uint32_t n =
		uint32_t(std::snprintf(buffer, NUMBER_TEXT_SIZE, "%.*f", PRECISION - 1 - exponent, value));
	return strip_fraction_zeros(buffer, n);
}

uint32_t format_f(float value, char *buffer)
{
	// A float has at most 39 integer digits, so its text always fits.
	const int n = std::snprintf(buffer, NUMBER_TEXT_SIZE, "%f", double(value));
	return n < 0 ? 0 : uint32_t(n) < NUMBER_TEXT_SIZE ? uint32_t(n) : NUMBER_TEXT_SIZE - 1;
}

} // namespace number_text
} // namespace gorvane
