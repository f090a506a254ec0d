/*
 * Sorts the names by where each first occurs in the text, dropping those absent.
 */
#include "test_support/order_of_appearance.h"

#include <algorithm>
#include <utility>

namespace test_support {

std::vector<std::string> order_of_appearance(const std::string &text, const std::vector<std::string> &names)
{
	std::vector<std::pair<size_t, std::string>> found;
	for (const std::string &name : names) {
		const size_t at = text.find(name);
		if (at != std::string::npos)
			found.emplace_back(at, name);
	}
	// Names found at the same position, such as "ab" and "abc", come in alphabetical order.
	std::sort(found.begin(), found.end());
	std::vector<std::string> order;
	for (const auto &f : found)
		order.push_back(f.second);
	return order;
}

} // namespace test_support
