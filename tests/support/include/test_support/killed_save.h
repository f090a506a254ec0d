#pragma once

// A save stopped midway, for the tests of the programs that save through the save library: what
// it leaves is what their next save must name.

#include <string>

namespace test_support {

// Saves `content` over `path`, a file with another hard link (so it is copied into), in a child
// that is killed as it writes the first block into the file: the file is left emptied and its
// whole old content in a copy beside it. True where the child died so.
bool save_killed_in_the_copy(const std::string &path, const std::string &content);

} // namespace test_support
