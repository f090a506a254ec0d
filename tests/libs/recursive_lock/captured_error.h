#pragma once

// What a step writes to the standard error. Needs no copy of the lock's code.

#include <functional>
#include <string>

namespace recursive_lock_test {

// Runs `step` with the standard error sent to a file of its own; what it wrote there, or a line
// that says why it could not be caught.
std::string standard_error_of(const std::function<void()> &step);

// How many times `text` holds `part`.
size_t count_of(const std::string &text, const std::string &part);

} // namespace recursive_lock_test
