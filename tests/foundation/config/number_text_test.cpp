#include "foundation/config/number_text.h"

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
	const struct {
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
		{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
		{std::numeric_limits<double>::denorm_min(), "4.9406564584124654e-324"},
		{std::numeric_limits<double>::infinity(), "inf"},
		{-std::numeric_limits<double>::infinity(), "-inf"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.text, text_of(c.v)) << c.text;
}

// Byte identity with the C library over every kind of double: random bit patterns (NaNs,
// denormals, huge and tiny exponents), ratios of integers and integers near 2^53.
TEST(NumberText, is_byte_identical_to_printf_17g)
{
	std::mt19937_64 rng(20181213);
	unsigned mismatches = 0;
	for (unsigned i = 0; i < 1000000; ++i) {
		double v;
		switch (i % 4) {
		case 0: {
			uint64_t bits = rng();
			memcpy(&v, &bits, sizeof v);
			break;
		}
		case 1: v = double(int64_t(rng() % 2000001) - 1000000) / double(1 + rng() % 1000); break;
		case 2: v = double(int64_t(rng() >> 10)) * (rng() & 1 ? 1 : -1); break;
		default: v = std::ldexp(double(rng() % 1000000), int(rng() % 200) - 100); break;
		}
		if (text_of(v) != printf_17g(v) && ++mismatches < 10)
			ADD_FAILURE() << printf_17g(v) << " vs " << text_of(v);
	}
	EXPECT_EQ(0u, mismatches);
}

} // namespace
} // namespace gorvane
