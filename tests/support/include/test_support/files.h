#pragma once

// Whole-file reads and writes through the C++ library, independent of the code under test.
// A file that cannot be opened or written fails the running test with its path and the reason;
// read_lines alone treats a missing file as empty (journals that nothing has written yet).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

std::vector<char> read_file(const std::string &path);
std::string read_text(const std::string &path);
// Lines without their line breaks; none when the file does not exist.
std::vector<std::string> read_lines(const std::string &path);

// Replace the file's content.
void write_file(const std::string &path, const std::vector<char> &bytes);
void write_text(const std::string &path, const std::string &text);

void make_folder(const std::string &path);
// True for any entry, dangling links included.
bool file_exists(const std::string &path);
// Sorted names, without "." and "..".
std::vector<std::string> folder_entries(const std::string &path);

// n bytes of a fixed pseudo-random sequence.
std::vector<char> random_bytes(size_t n, uint32_t seed);

} // namespace test_support
