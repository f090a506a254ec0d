#include "foundation/config/number_text.h"
#include "test_support/sanitized_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace gorvane {
namespace {

std::string printf_17g(double v)
{
	char buf[64];
	snprintf(buf, sizeof buf, "%.17g", v);
	return buf;
}

std::string text_of(double v)
{
	char buf[NUMBER_TEXT_SIZE];
	unsigned n = number_text(v, buf);
	EXPECT_EQ(strlen(buf), n);
	return buf;
}

TEST(NumberText, writes_the_documented_forms)
{
	const struct
	{
		double v;
		const char *text;
	} cases[] = {
		{1, "1"},
		{0.5, "0.5"},
		{0.1, "0.10000000000000001"},
		{1e20, "1e+20"},
		{-0.0, "-0"},
		{0, "0"},
		{1e-5, "1.0000000000000001e-05"},
		{123456789012345678.0, "1.2345678901234568e+17"},
		{1e16, "10000000000000000"},
		{1e17, "1e+17"},
		{0.0001, "0.0001"},
		{-123.456, "-123.456"},
		{0.3, "0.29999999999999999"},
		{1e-6, "9.9999999999999995e-07"},
		{1.234e-5, "1.234e-05"},
		{1234567890123456.25, "1234567890123456.2"}, // a tie goes to the even digit
		{1234567890123456.75, "1234567890123456.8"},
		{4503599627370495.5, "4503599627370495.5"},
		{99999999999999999.0, "1e+17"},
		{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
		{std::numeric_limits<double>::denorm_min(), "4.9406564584124654e-324"},
		{std::numeric_limits<double>::infinity(), "inf"},
		{-std::numeric_limits<double>::infinity(), "-inf"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.text, text_of(c.v)) << c.text;
}

// One random double of each kind that the byte-identity test covers: random bit patterns (NaNs,
// denormals, huge and tiny exponents), ratios of integers, integers near 2^53, scaled integers,
// numbers spread over the decades of the short path, exact halves of the 18th digit (ties) and
// the neighbours of powers of ten.
double random_double(std::mt19937_64 &rng, unsigned kind)
{
	switch (kind) {
	case 0: {
		uint64_t bits = rng();
		double v;
		memcpy(&v, &bits, sizeof v);
		return v;
	}
	case 1: return double(int64_t(rng() % 2000001) - 1000000) / double(1 + rng() % 1000);
	case 2: return double(int64_t(rng() >> 10)) * (rng() & 1 ? 1 : -1);
	case 3: return std::ldexp(double(rng() % 1000000), int(rng() % 200) - 100);
	case 4: {
		std::uniform_real_distribution<double> mantissa(1.0, 10.0);
		return mantissa(rng) * std::pow(10.0, int(rng() % 26) - 8);
	}
	case 5: {
		// n / 2^j near 2^52: 16 integer digits and a short binary fraction, so the digit after the
		// 17th is often exactly 5.
		uint64_t n = (1ull << 52) | (rng() & ((1ull << 52) - 1));
		return std::ldexp(double(n), -int(1 + rng() % 8));
	}
	default: {
		double p = std::pow(10.0, int(rng() % 26) - 8);
		switch (rng() % 3) {
		case 0: return p;
		case 1: return std::nextafter(p, 0.0);
		default: return std::nextafter(p, 1e300);
		}
	}
	}
}

TEST(NumberText, is_byte_identical_to_printf_17g)
{
	const unsigned KINDS = 7;
	std::mt19937_64 rng(20181213);
	unsigned mismatches = 0;
	// Under a sanitizer the text is the same and each kind still comes tens of thousands of times;
	// a sanitizer makes every one many times slower.
	const unsigned count = test_support::SANITIZED_BUILD ? 200000 : 1400000;
	for (unsigned i = 0; i < count; ++i) {
		double v = random_double(rng, i % KINDS);
		if (i & 1)
			v = -v;
		if (text_of(v) != printf_17g(v) && ++mismatches < 10)
			ADD_FAILURE() << printf_17g(v) << " vs " << text_of(v);
	}
	EXPECT_EQ(0u, mismatches);
}

} // namespace
} // namespace gorvane
