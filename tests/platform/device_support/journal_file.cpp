/*
 * Creates and removes a uniquely named scratch folder, and reads and writes the small text files
 * that tests keep in it.
 */
#include "journal_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "device_test_XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  // An empty path records that mkdtemp failed; the destructor tests for it and then removes
  // nothing.
  _path = made != nullptr ? made : "";
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!_path.empty())
    std::filesystem::remove_all(_path, ignored);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line))
    lines.push_back(line);
  return lines;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}
