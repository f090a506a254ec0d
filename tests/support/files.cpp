// 64-bit inode numbers in 32-bit builds too: without them readdir fails on large file systems.
#define _FILE_OFFSET_BITS 64

#include "test_support/files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace test_support {

namespace {

// Moves whole files between disk and memory for tests, and makes and lists folders. The byte and
// text calls share one reading template and one writing function, both in binary mode. Trouble is
// recorded with ADD_FAILURE, which does not stop the test: a reader that cannot open its file
// returns an empty result and the test runs on.
std::string reason() { return std::strerror(errno); }

template <class Bytes> Bytes read_whole(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		ADD_FAILURE() << "cannot open " << path << ": " << reason();
		return Bytes();
	}
	return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole(const std::string &path, const char *data, size_t size)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	if (!out) {
		ADD_FAILURE() << "cannot open " << path << ": " << reason();
		return;
	}
	out.write(data, std::streamsize(size));
	// Pushes the buffered bytes out now, so that a full disk shows in the check below; an error at
	// the destructor's close would go unseen.
	out.flush();
	if (!out)
		ADD_FAILURE() << "cannot write " << path << ": " << reason();
}

} // namespace

std::vector<char> read_file(const std::string &path) { return read_whole<std::vector<char>>(path); }

std::string read_text(const std::string &path) { return read_whole<std::string>(path); }

std::vector<std::string> read_lines(const std::string &path)
{
	std::vector<std::string> lines;
	std::ifstream in(path);
	std::string line;
	// Empty lines count, and so does a last line without a break: "a\n\nb" gives "a", "" and "b".
	while (std::getline(in, line))
		lines.push_back(line);
	return lines;
}

void write_file(const std::string &path, const std::vector<char> &bytes)
{
	write_whole(path, bytes.data(), bytes.size());
}

void write_text(const std::string &path, const std::string &text)
{
	write_whole(path, text.data(), text.size());
}

void make_folder(const std::string &path)
{
	// An existing folder fails too (EEXIST), as does a missing parent.
	if (::mkdir(path.c_str(), 0755) != 0)
		ADD_FAILURE() << "cannot make " << path << ": " << reason();
}

bool file_exists(const std::string &path)
{
	struct stat info;
	return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> folder_entries(const std::string &path)
{
	std::vector<std::string> names;
	DIR *dir = ::opendir(path.c_str());
	if (!dir) {
		ADD_FAILURE() << "cannot open " << path << ": " << reason();
		return names;
	}
	while (dirent *entry = ::readdir(dir)) {
		const std::string name = entry->d_name;
		if (name != "." && name != "..")
			names.push_back(name);
	}
	::closedir(dir);
	// readdir promises no order, so sorting lets tests compare whole lists.
	std::sort(names.begin(), names.end());
	return names;
}

std::vector<char> random_bytes(size_t n, uint32_t seed)
{
	// The standard fixes mt19937's sequence, so a seed gives the same bytes with every library;
	// each byte is the low 8 bits of one draw.
	std::mt19937 rng(seed);
	std::vector<char> bytes(n);
	for (char &c : bytes)
		c = char(rng());
	return bytes;
}

} // namespace test_support
