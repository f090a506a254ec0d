#pragma once

// The order in which names first appear in a text (a log, what a peer heard): those that do not
// appear are left out, so a missing one shows as a shorter list.

#include <string>
#include <vector>

namespace test_support {

std::vector<std::string> order_of_appearance(const std::string &text, const std::vector<std::string> &names);

} // namespace test_support
