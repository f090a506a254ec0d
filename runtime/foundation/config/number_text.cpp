#include "foundation/config/number_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace gorvane {

namespace {

constexpr uint64_t TEN_16 = 10000000000000000ull;
constexpr uint64_t TEN_17 = 100000000000000000ull;

const char DIGIT_PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
						   "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
						   "8081828384858687888990919293949596979899";

// The decimal digits of v (no sign, at least one digit) written backwards ending at `end`;
// returns the first.
char *digits_before(char *end, uint64_t v)
{
	while (v >= 100) {
		end -= 2;
		memcpy(end, DIGIT_PAIRS + 2 * (v % 100), 2);
		v /= 100;
	}
	if (v >= 10) {
		end -= 2;
		memcpy(end, DIGIT_PAIRS + 2 * v, 2);
	} else {
		*--end = char('0' + v);
	}
	return end;
}

char *write_integer(char *out, uint64_t v)
{
	char tmp[20];
	char *first = digits_before(tmp + sizeof tmp, v);
	const size_t n = size_t(tmp + sizeof tmp - first);
	memcpy(out, first, n);
	return out + n;
}

// %g's layout of the 17 digits of q (10^16 <= q < 10^17) standing for q * 10^(exponent - 16):
// trailing zeros dropped, fixed form for exponents -4 to 16, else d.ddde+XX.
char *write_general(char *out, uint64_t q, int exponent)
{
	char d[17];
	digits_before(d + 17, q);
	int n = 17;
	while (n > 1 && d[n - 1] == '0')
		--n;
	if (exponent < -4 || exponent >= 17) {
		*out++ = d[0];
		if (n > 1) {
			*out++ = '.';
			memcpy(out, d + 1, size_t(n - 1));
			out += n - 1;
		}
		*out++ = 'e';
		*out++ = exponent < 0 ? '-' : '+';
		const unsigned e = unsigned(exponent < 0 ? -exponent : exponent);
		if (e < 10)
			*out++ = '0';
		return write_integer(out, e);
	}
	if (exponent < 0) {
		*out++ = '0';
		*out++ = '.';
		for (int i = -1; i > exponent; --i)
			*out++ = '0';
		memcpy(out, d, size_t(n));
		return out + n;
	}
	memcpy(out, d, size_t(exponent + 1));
	out += exponent + 1;
	if (n > exponent + 1) {
		*out++ = '.';
		memcpy(out, d + exponent + 1, size_t(n - exponent - 1));
		out += n - exponent - 1;
	}
	return out;
}

// 10^p for p in 0..22 as a 128-bit integer.
unsigned __int128 power_of_ten(int p)
{
	unsigned __int128 r = 1;
	for (int i = 0; i < p; ++i)
		r *= 10;
	return r;
}

// m * 10^p / 2^shift rounded to nearest, ties to even: exact in 128 bits for m < 2^53, p <= 22.
uint64_t scaled(uint64_t m, int p, int shift, uint64_t *truncated)
{
	const unsigned __int128 n = (unsigned __int128)m * power_of_ten(p);
	const uint64_t q = uint64_t(n >> shift);
	const unsigned __int128 rest = n & ((((unsigned __int128)1) << shift) - 1);
	const unsigned __int128 half = ((unsigned __int128)1) << (shift - 1);
	*truncated = q;
	return (rest > half || (rest == half && (q & 1))) ? q + 1 : q;
}

// "%.17g" without the C library for the common numbers: integers below 10^17 and non-integers
// from 10^-6 up, where the exact scaled value fits 128 bits. Null when v is outside that range.
char *write_common(char *out, double v)
{
	uint64_t bits;
	memcpy(&bits, &v, sizeof bits);
	const bool negative = bits >> 63;
	const double magnitude = negative ? -v : v;
	if (magnitude < 1e17 && magnitude == double(uint64_t(magnitude))) {
		if (negative)
			*out++ = '-';
		return write_integer(out, uint64_t(magnitude)); // zero too
	}
	const int biased = int((bits >> 52) & 0x7FF);
	if (biased == 0 || biased == 0x7FF)
		return nullptr;
	const uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
	const int shift = 1075 - biased; // magnitude = m / 2^shift
	if (shift <= 0)
		return nullptr;
	// 10^k <= 2^(52 - shift) <= magnitude < 10^(k + 2): the first digit's exponent is k or k + 1.
	const int k = ((52 - shift) * 78913) >> 18;
	int exponent = k;
	int p = 16 - exponent;
	if (p > 22 || shift > 127)
		return nullptr;
	uint64_t truncated;
	uint64_t q = scaled(m, p, shift, &truncated);
	if (truncated >= TEN_17) {
		++exponent;
		--p;
		q = scaled(m, p, shift, &truncated);
	}
	if (q == TEN_17) { // rounded up to the next power of ten
		q = TEN_16;
		++exponent;
	}
	if (negative)
		*out++ = '-';
	return write_general(out, q, exponent);
}

} // namespace

unsigned number_text(double v, char (&buf)[NUMBER_TEXT_SIZE])
{
	if (char *end = write_common(buf, v)) {
		*end = 0;
		return unsigned(end - buf);
	}
	// to_chars with general format and precision 17 is specified as printf's "%.17g".
	std::to_chars_result r =
		std::to_chars(buf, buf + NUMBER_TEXT_SIZE - 1, v, std::chars_format::general, 17);
	*r.ptr = 0;
	return unsigned(r.ptr - buf);
}

} // namespace gorvane
