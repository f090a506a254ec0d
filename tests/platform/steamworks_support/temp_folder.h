// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in it.
#pragma once

#include <string>
#include <vector>

namespace test_support {

class TempFolder {
public:
	TempFolder();
	~TempFolder();
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;

	const std::string& path() const { return _path; }
	std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
	std::string _path;
};

std::string read_file(const std::string& path);  // "" when it cannot be read
void write_file(const std::string& path, const std::string& text);
void make_folder(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> folder_entries(const std::string& path);  // sorted names, no "." or ".."

}  // namespace test_support
