#pragma once

// Helpers of the io tests: a scratch folder that is removed with everything in it, and whole-file
// reads and writes through the C++ library (independent of the code under test).

#include <cstdint>
#include <string>
#include <vector>

namespace gorvane_test {

class ScratchFolder
{
public:
	ScratchFolder();
	~ScratchFolder();
	const std::string &path() const { return _path; }
	// The folder joined with `name`.
	std::string operator/(const std::string &name) const { return _path + "/" + name; }

private:
	std::string _path;
};

std::vector<char> random_bytes(size_t n, uint32_t seed);
void write_file(const std::string &path, const std::vector<char> &bytes);
std::vector<char> read_file(const std::string &path);
bool file_exists(const std::string &path);

} // namespace gorvane_test
