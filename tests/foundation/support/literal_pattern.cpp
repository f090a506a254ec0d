/*
 * Turns plain text into regular expressions by escaping each special character.
 */
#include "support/literal_pattern.h"

#include <cstring>

namespace gorvane_test {

std::string literal_pattern(const std::string &text)
{
	std::string out;
	for (char c : text) {
		// For example, "f(1).c" becomes "f\(1\)\.c".
		if (std::strchr(".[]{}()\\*+?^$|", c))
			out += '\\';
		out += c;
	}
	return out;
}

std::string assertion_pattern(const std::string &message, const char *condition, const char *file, int line)
{
	std::string text = message + "\n\n";
	if (condition)
		text += std::string("Assertion failed `") + condition + "` at `";
	else
		text += "At `";
	// Unlike the head of the message, the position is exact here, line number included.
	text += std::string(file) + ":" + std::to_string(line) + "`\n";
	return literal_pattern(text);
}

} // namespace gorvane_test
