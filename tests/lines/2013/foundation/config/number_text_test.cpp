/*
 * Checks the number formatters against fixed texts and against the C library. Each formatter
 * writes into a buffer of NUMBER_TEXT_SIZE characters and returns the length, which must agree
 * with the zero that ends the text. The tables pin chosen results, and the sweeps compare large
 * sets of awkward and random values with snprintf, whose "%g" exponent is widened first. The
 * random sources have fixed seeds, so a mismatch shows again on the next run.
 */
#include "foundation/config/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;

TEST(NumberText2013, g_prints_six_digits_with_a_three_digit_exponent)
{
	// The exponent form starts at 1e6 and below 0.0001. Rounding comes before that choice:
	// 999999.5 rounds at six digits to 1000000 and so prints as 1e+006, while 999999 stays plain.
	const struct
	{
		double value;
		const char *text;
	} cases[] = {
		{1e6, "1e+006"},
		{1e-5, "1e-005"},
		{1e-7, "1e-007"},
		{0.5, "0.5"},
		{3.0, "3"},
		{0.1f, "0.1"},
		{123456789.0, "1.23457e+008"},
		{1234567.0, "1.23457e+006"},
		{999999.0, "999999"},
		{999999.5, "1e+006"},
		{0.0001, "0.0001"},
		{0.00012345678, "0.000123457"},
		{-2.5, "-2.5"},
		{0.0, "0"},
		{-0.0, "-0"},
		{100.0, "100"},
		{1e100, "1e+100"},
		{1.5e-300, "1.5e-300"},
		{3.4028234663852886e38, "3.40282e+038"},
	};
	for (const auto &c : cases) {
		char buffer[number_text::NUMBER_TEXT_SIZE];
		const uint32_t n = number_text::format_g(c.value, buffer);
		EXPECT_EQ(std::string(buffer, n), c.text) << c.value;
		EXPECT_EQ(std::strlen(buffer), n);
	}
}

TEST(NumberText2013, f_prints_six_decimals_in_full_even_past_twenty_characters)
{
	// The digits are those of the float itself: the float nearest to 1e12 is 999999995904. The
	// lowest float needs a sign, 39 digits, a point and six decimals, 47 characters before the
	// closing zero.
	const struct
	{
		float value;
		const char *text;
	} cases[] = {
		{2.5f, "2.500000"},
		{0.1f, "0.100000"},
		{-1.0f, "-1.000000"},
		{1e12f, "999999995904.000000"},
		{3.4028234663852886e38f, "340282346638528859811704183484516925440.000000"},
		{-3.4028234663852886e38f, "-340282346638528859811704183484516925440.000000"},
	};
	for (const auto &c : cases) {
		char buffer[number_text::NUMBER_TEXT_SIZE];
		const uint32_t n = number_text::format_f(c.value, buffer);
		EXPECT_EQ(std::string(buffer, n), c.text);
	}
}

TEST(NumberText2013, i_prints_signed_decimal)
{
	char buffer[number_text::NUMBER_TEXT_SIZE];
	EXPECT_EQ(std::string(buffer, number_text::format_i(-1, buffer)), "-1");
	EXPECT_EQ(std::string(buffer, number_text::format_i(int32_t(4294967295u), buffer)), "-1");
	// The positive counterpart of INT32_MIN does not fit an int32_t, so negating it in that type
	// before printing digits would overflow.
	EXPECT_EQ(std::string(buffer, number_text::format_i(INT32_MIN, buffer)), "-2147483648");
}

namespace {

// The C library's "%g" with the exponent widened to at least three digits: this line's form as the
// writers printed it before they had their own digits.
std::string printed_g(double value)
{
	char text[64];
	std::snprintf(text, sizeof text, "%g", value);
	std::string s(text);
	const size_t e = s.find('e');
	// Two characters, the e and the sign, come before the exponent digits. "1e+06" has two digits
	// and gets one zero, "1e+100" is left alone, and "inf" and "nan" hold no e.
	if (e != std::string::npos && s.size() - e - 2 < 3)
		s.insert(e + 2, 3 - (s.size() - e - 2), '0');
	return s;
}

std::string printed(const char *format, double value)
{
	char text[512];
	std::snprintf(text, sizeof text, format, value);
	return text;
}

float float_of_bits(uint32_t bits)
{
	float f;
	// Copies the bits; a cast would convert the number instead.
	std::memcpy(&f, &bits, sizeof f);
	return f;
}

double double_of_bits(uint64_t bits)
{
	double d;
	std::memcpy(&d, &bits, sizeof d);
	return d;
}

// Floats of every kind: a million random bit patterns (every exponent, subnormals, infinities and
// NaNs of both signs), the edges, and exact decimal ties at the sixth digit.
std::vector<float> awkward_floats()
{
	std::mt19937 random(2013);
	std::vector<float> values;
	for (int i = 0; i < 1000000; ++i)
		values.push_back(float_of_bits(uint32_t(random())));
	// The mask clears the eight exponent bits and keeps sign and fraction, which leaves subnormals
	// and zeros. Fully random patterns hit these only about once in 256.
	for (uint32_t i = 0; i < 20000; ++i)
		values.push_back(float_of_bits((uint32_t(random()) & 0x807FFFFFu)));
	const float edges[] = {0.0f, -0.0f, FLT_MIN, -FLT_MIN, FLT_MAX, -FLT_MAX, FLT_TRUE_MIN, FLT_EPSILON,
		std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
		std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), 1e-4f, 9.99999e-5f,
		999999.5f, 9999995.0f, 1e6f, 0.0001f, 0.00001f};
	values.insert(values.end(), std::begin(edges), std::end(edges));
	// Floats hold these ties exactly: 100000.5 needs few bits, and m * 10 + 5 stays below 2^24.
	// Dividing by 1024 changes only the exponent, so that is exact too.
	for (uint32_t m = 100000; m < 1000000; m += 7) {
		values.push_back(float(m) + 0.5f);
		values.push_back(float(m * 10 + 5));
		values.push_back(-float(m * 10 + 5) / 1024.0f);
	}
	return values;
}

} // namespace

TEST(NumberText2013, g_matches_the_c_library_on_awkward_floats_and_doubles)
{
	char buffer[number_text::NUMBER_TEXT_SIZE];
	uint32_t mismatches = 0;
	auto check = [&](double value) {
		const uint32_t n = number_text::format_g(value, buffer);
		const std::string expected = printed_g(value);
		// The buffer still holds the text of the value before, so the strlen check can catch a
		// closing zero that was not written.
		if (std::string(buffer, n) != expected || std::strlen(buffer) != n) {
			// Every mismatch is counted but only ten are printed, so a broken formatter does not
			// flood the log.
			if (++mismatches <= 10)
				ADD_FAILURE() << std::hexfloat << value << ": " << buffer << " instead of " << expected;
		}
	};
	for (float f : awkward_floats())
		check(double(f));
	std::mt19937_64 random(2013);
	for (int i = 0; i < 200000; ++i)
		check(double_of_bits(random()));
	// The powers run past both ends of double: 1e-330 becomes zero and 1e310 infinity, with the
	// subnormals on the way.
	for (int e = -330; e <= 310; ++e) {
		check(std::pow(10.0, e));
		check(-5.0 * std::pow(10.0, e));
	}
	EXPECT_EQ(mismatches, 0u);
}

TEST(NumberText2013, f_and_i_match_the_c_library)
{
	char buffer[number_text::NUMBER_TEXT_SIZE];
	uint32_t mismatches = 0;
	for (float f : awkward_floats()) {
		const uint32_t n = number_text::format_f(f, buffer);
		const std::string expected = printed("%f", double(f));
		if (std::string(buffer, n) != expected || std::strlen(buffer) != n) {
			if (++mismatches <= 10)
				ADD_FAILURE() << std::hexfloat << f << ": " << buffer << " instead of " << expected;
		}
	}
	std::mt19937 random(2013);
	std::vector<int32_t> integers = {0, -1, 1, INT32_MIN, INT32_MAX, 9, 10, -10, 99, 100};
	// The growing shift spreads the values over all magnitudes: a shift of 0 keeps the whole
	// range, and 28 leaves only -8 to 7.
	for (int i = 0; i < 1000000; ++i)
		integers.push_back(int32_t(random()) >> (i % 32));
	for (int32_t v : integers) {
		const uint32_t n = number_text::format_i(v, buffer);
		char expected[16];
		std::snprintf(expected, sizeof expected, "%i", v);
		if (std::string(buffer, n) != expected || std::strlen(buffer) != n) {
			if (++mismatches <= 10)
				ADD_FAILURE() << v << ": " << buffer;
		}
	}
	EXPECT_EQ(mismatches, 0u);
}
