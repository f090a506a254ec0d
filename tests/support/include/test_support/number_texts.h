#pragma once

// Random number texts in the configuration readers' number form: an optional "-", an integer part
// ("0" or up to 22 digits), an optional fraction of up to 45 digits and an optional exponent of up
// to 3 digits with an optional sign. Long parts reach past every shortcut a reader may take.

#include <random>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<std::string> random_number_texts(unsigned count, unsigned seed)
{
	std::mt19937 rng(seed);
	auto below = [&rng](unsigned n) { return unsigned(rng() % n); };
	auto digits = [&](unsigned n, bool leading_nonzero) {
		std::string s;
		for (unsigned i = 0; i < n; ++i)
			s += char('0' + (i == 0 && leading_nonzero ? 1 + below(9) : below(10)));
		return s;
	};
	// Lengths that are mostly short, sometimes very long.
	auto length = [&](unsigned most, unsigned longest) {
		return below(4) ? 1 + below(most) : 1 + below(longest);
	};
	std::vector<std::string> texts;
	texts.reserve(count);
	for (unsigned i = 0; i < count; ++i) {
		std::string t = below(2) ? "-" : "";
		t += below(5) == 0 ? "0" : digits(length(10, 22), true);
		if (below(4))
			t += "." + digits(length(17, 45), false);
		if (below(4) == 0) {
			t += below(2) ? "e" : "E";
			const unsigned sign = below(3);
			t += sign == 0 ? "" : sign == 1 ? "-" : "+";
			t += digits(1 + below(3), false);
		}
		texts.push_back(t);
	}
	return texts;
}

} // namespace test_support
