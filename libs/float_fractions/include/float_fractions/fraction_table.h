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
	// A sum of quotients at or above settled[k] is no longer changed by adding digit k or any later
	// digit: every later quotient is at most quotients[k][9], which stays below half a unit in the
	// last place of such a sum, and so rounds away. Infinity where no sum below 1 settles.
	float settled[DIGITS];
};

// The smallest power of two p with p * 2^-24 (half the last place of a float in [p, 2p)) above
// largest; infinity when even 1 is too small.
constexpr float settling_sum(float largest)
{
	constexpr double HALF_PLACE = 1.0 / 16777216.0;
	double p = 1.0;
	if (!(p * HALF_PLACE > double(largest)))
		return __builtin_huge_valf();
	while (p / 2 * HALF_PLACE > double(largest))
		p /= 2;
	return float(p);
}

constexpr Tables make_tables()
{
	Tables t{};
	float divisor = 10.0f;
	for (uint32_t k = 0; k < DIGITS; ++k) {
		t.divisors[k] = divisor;
		for (int d = 0; d < 10; ++d)
			t.quotients[k][d] = float(d) / divisor;
		t.settled[k] = settling_sum(t.quotients[k][9]);
		divisor *= 10.0f;
	}
	return t;
}

constexpr Tables TABLES = make_tables();

} // namespace float_fractions
