#include "foundation/config/number_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace gorvane;

TEST(NumberText2013, g_prints_six_digits_with_a_three_digit_exponent)
{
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
	EXPECT_EQ(std::string(buffer, number_text::format_i(INT32_MIN, buffer)), "-2147483648");
}
