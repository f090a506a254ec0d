#pragma once
// A scratch folder for one test, with the journal file a stand-in writes into.
#include <string>
#include <vector>

struct ScratchFolder {
  std::string _path;
  ScratchFolder();
  ~ScratchFolder();
  std::string file(const std::string& name) const { return _path + "/" + name; }
};

// Lines of a text file, without their line breaks; none when it does not exist.
std::vector<std::string> read_lines(const std::string& path);

// Writes `text` to `path`, replacing it.
void write_text(const std::string& path, const std::string& text);
