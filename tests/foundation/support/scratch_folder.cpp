/*
 * Gives io tests a folder of their own and file access through the standard library.
 */
#include "support/scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace gorvane_test {

ScratchFolder::ScratchFolder()
{
	// An unset or empty TMPDIR falls back to /tmp.
	const char *tmp = getenv("TMPDIR");
	std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gv_io_XXXXXX";
	// mkdtemp overwrites the X characters in place, so it needs a writable, zero-terminated copy.
	std::vector<char> text(pattern.begin(), pattern.end());
	text.push_back(0);
	_path = mkdtemp(text.data());
}

ScratchFolder::~ScratchFolder()
{
	// The overload with an error code reports failures there instead of throwing out of a
	// destructor.
	std::error_code ignored;
	std::filesystem::remove_all(_path, ignored);
}

std::vector<char> random_bytes(size_t n, uint32_t seed)
{
	// The same length and seed give the same bytes again.
	std::mt19937 rng(seed);
	std::vector<char> bytes(n);
	for (char &c : bytes)
		c = char(rng());
	return bytes;
}

void write_file(const std::string &path, const std::vector<char> &bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<char> read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

} // namespace gorvane_test
