#pragma once

// A SystemFile over an existing file opened for reading, made with plain system calls so that the
// code under test is not used to set up its own input. Fails the running test when the file cannot
// be opened.

#include "foundation/io/system_file.h"

#include <string>

namespace gorvane_test {

gorvane::SystemFile open_for_reading(const std::string &path);

} // namespace gorvane_test
