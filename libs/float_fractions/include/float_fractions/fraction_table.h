#pragma once

// The readers that add a number's fraction digit by digit, each as d / 10^k in float, take the
// first DIGITS quotients from this table instead of dividing: the same float divisions, made at
// compile time. Digits past the table go on dividing from DIVISORS[DIGITS - 1] * 10.

#include <cstdint>

namespace float_fractions {

constexpr uint32_t DIGITS = 24;

struct Tables
{
	float divisors[DIGITS]; // 10, 100, ... as float, each the previous times 10
	float quotients[DIGITS][10]; // quotients[k][d] = d / divisors[k]
};

constexpr Tables make_tables()
{
	Tables t{};
	float divisor = 10.0f;
	for (uint32_t k = 0; k < DIGITS; ++k) {
		t.divisors[k] = divisor;
		for (int d = 0; d < 10; ++d)
			t.quotients[k][d] = float(d) / divisor;
		divisor *= 10.0f;
	}
	return t;
}

constexpr Tables TABLES = make_tables();

} // namespace float_fractions
