/*
 * Builds regular expressions that match assertion messages literally, by joining the plain text
 * first and escaping it afterwards, so that only the parts meant to vary stay patterns.
 */
#include "test_support/literal_pattern.h"

#include <cstring>

namespace test_support {

namespace {

std::string assertion_head(const std::string &message, const char *condition)
{
	std::string head = message + "\n\n";
	head += condition ? std::string("Assertion failed `") + condition + "` at `" : std::string("At `");
	return head;
}

} // namespace

std::string literal_pattern(const std::string &text)
{
	std::string out;
	for (char c : text) {
		// For example, "f(x).h" becomes "f\(x\)\.h".
		if (std::strchr(".[]{}()\\*+?^$|", c))
			out += '\\';
		out += c;
	}
	return out;
}

std::string assertion_pattern(const std::string &message, const char *condition, const char *file, int line)
{
	return literal_pattern(assertion_head(message, condition) + file + ":" + std::to_string(line) + "`\n");
}

std::string library_assertion_pattern(
	const std::string &message, const char *condition, const char *file_name)
{
	// Only these two pieces stay unescaped: whatever folder precedes the file name, and the line
	// number.
	return literal_pattern(assertion_head(message, condition)) + "[^`]*" +
		literal_pattern(std::string(file_name) + ":") + "[0-9]+`";
}

} // namespace test_support
