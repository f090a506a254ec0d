/*
 * Builds a regular expression for an assertion message whose line number is left open.
 */
#include "support/library_assertion.h"

#include "support/literal_pattern.h"

namespace gorvane_test {

std::string library_assertion_pattern(const std::string &message, const char *condition, const char *file_name)
{
	std::string head = message + "\n\n";
	head += condition ? std::string("Assertion failed `") + condition + "` at `" : std::string("At `");
	// With file name a.cpp both `src/a.cpp:7` and `a.cpp:120` match.
	return literal_pattern(head) + "[^`]*" + literal_pattern(std::string(file_name) + ":") + "[0-9]+`";
}

} // namespace gorvane_test
